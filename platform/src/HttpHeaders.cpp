/*
 * Keeps header fields as a list in the order they were added, with the spelling they came with,
 * while lookups ignore case. add() permits repeated names, and set() reduces them to one.
 */
#include "platform/HttpHeaders.h"

#include <algorithm>

namespace platform {

namespace {
// Handles ASCII letters alone, so the result does not depend on the process locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

bool HttpHeaders::namesEqual(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal gets no end for b and would read past a
    // shorter one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

// The new field takes the place of the first match. With A: 1, B: 2, a: 3, setting A to 4 leaves
// A: 4, B: 2.
void HttpHeaders::set(std::string name, std::string value) {
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::move(name), std::move(value));
        return;
    }
    auto index = first - fields_.begin();
    // This must come before name is moved into the field below, since the comparison still reads
    // it.
    fields_.erase(std::remove_if(first + 1, fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); }),
                  fields_.end());
    fields_[static_cast<std::size_t>(index)] = Field(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); }),
                  fields_.end());
}

// Repeated fields are joined in list order, "a" and "b" giving "a, b". No match gives nullopt,
// which differs from a field with an empty value.
std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    std::optional<std::string> result;
    for (const auto& [fieldName, fieldValue] : fields_) {
        if (!namesEqual(fieldName, name)) continue;
        if (result) {
            *result += ", ";
            *result += fieldValue;
        } else {
            result = fieldValue;
        }
    }
    return result;
}

bool HttpHeaders::contains(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); });
}

std::optional<std::string> HttpHeaders::exactName(std::string_view name) const {
    for (const auto& field : fields_) {
        if (namesEqual(field.first, name)) return field.first;
    }
    return std::nullopt;
}

} // namespace platform
