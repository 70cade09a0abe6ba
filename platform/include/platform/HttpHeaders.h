#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// HTTP header fields in the order they were added or received. Lookup ignores case;
// the names stay exactly as given (a server's "X-Request-ID" stays "X-Request-ID").
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields);

    static bool namesEqual(std::string_view a, std::string_view b);

    // Appends a field, keeping any earlier one of the same name.
    void add(std::string name, std::string value);
    // Replaces every field of that name (any case) by one field at the first one's place.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    // Room for that many fields without growing again.
    void reserve(std::size_t count) { fields_.reserve(count); }

    // The value of the name in any case; several fields of one name are joined with ", ".
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const;
    // The name as it was written, for the first field that matches in any case.
    std::optional<std::string> exactName(std::string_view name) const;

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }
    std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
    std::vector<Field>::const_iterator end() const { return fields_.end(); }

    bool operator==(const HttpHeaders&) const = default;

private:
    std::vector<Field> fields_;
};

} // namespace platform
