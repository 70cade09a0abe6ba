#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

// A prepared SQLite statement. Values are always bound as parameters (1-based);
// columns are read by 0-based index. step() throws DatabaseException on failure.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bindNull(int index);
    template <typename T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }
    // Binds the text without copying it: the caller keeps it alive and unchanged until the
    // statement is reset (run() resets). For bulk writes, where copying every text cost
    // more than the insert's own work around it.
    Statement& bindBorrowed(int index, std::string_view value);
    Statement& bindBorrowed(int index, const std::optional<std::string>& value) {
        return value ? bindBorrowed(index, std::string_view(*value)) : bindNull(index);
    }

    // True while a row is available.
    bool step();
    // Runs a statement that yields no rows.
    void run();
    // Clears bindings and rewinds, ready for the next use.
    void reset();

    bool isNull(int column) const;
    int64_t int64(int column) const;
    double real(int column) const;
    bool boolean(int column) const { return int64(column) != 0; }
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<int64_t> optionalInt64(int column) const;
    std::optional<double> optionalReal(int column) const;
    std::optional<bool> optionalBool(int column) const;
    // The SQLite storage class of a column in the current row ("text", "integer", ...).
    std::string typeName(int column) const;

private:
    void check(int rc) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace velmora
