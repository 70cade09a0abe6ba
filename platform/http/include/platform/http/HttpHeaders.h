#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// HTTP header fields in the order they were added or received. Lookup ignores case;
// the names stay exactly as given (a server's "X-Request-ID" stays "X-Request-ID").
//
// A value like any other, but a copy shares the fields until one of the two changes them:
// a response's fields pass from the HTTP engine to the raw response and on to each typed
// response, and are seldom changed on the way. Fields as received are kept as their lines
// and split into fields on first use: most answers are judged by status and body alone.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields);

    // The fields of a response's header lines, each line ended by '\n' (no status line).
    // A line that starts with a space or a tab continues the field before it (obsolete
    // folding); a line without a name before its colon is dropped. Values lose the spaces
    // and tabs around them; names stay as written.
    static HttpHeaders fromReceivedLines(std::string lines);

    static bool namesEqual(std::string_view a, std::string_view b);

    // Appends a field, keeping any earlier one of the same name.
    void add(std::string name, std::string value);
    // Replaces every field of that name (any case) by one field at the first one's place.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    // Room for that many fields without growing again.
    void reserve(std::size_t count);

    // The value of the name in any case; several fields of one name are joined with ", ".
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const;
    // The name as it was written, for the first field that matches in any case.
    std::optional<std::string> exactName(std::string_view name) const;

    const std::vector<Field>& fields() const;
    bool empty() const { return fields().empty(); }
    std::size_t size() const { return fields().size(); }
    std::vector<Field>::const_iterator begin() const { return fields().begin(); }
    std::vector<Field>::const_iterator end() const { return fields().end(); }

    bool operator==(const HttpHeaders& other) const;

private:
    struct Storage;
    // The fields to change: this value's own, copied first while another value shares them.
    std::vector<Field>& writable();

    // Absent while nothing was ever added.
    std::shared_ptr<Storage> storage_;
};

} // namespace platform
