#pragma once

#include "LocalDatabase/Statement.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

// A filter over the stored objects of one model class: property comparisons joined
// by AND. Property names must be persisted properties of the class (checked against
// its list); values are always bound as statement parameters, never put into SQL.
class Predicate {
public:
    using Value = std::variant<std::monostate, int64_t, double, bool, std::string>;

    Predicate() = default;
    // property == value (a monostate value matches an absent property)
    static Predicate equal(std::string property, Value value);

    Predicate operator&&(const Predicate& other) const;
    bool empty() const { return conditions_.empty(); }

    // The WHERE clause ("" when empty) for a class with the given properties; throws
    // std::invalid_argument for a property the class does not have.
    std::string whereClause(std::initializer_list<const char*> properties) const;
    // Binds the values, the first to parameter `first`; returns the next free index.
    int bind(Statement& statement, int first = 1) const;

private:
    struct Condition {
        std::string property;
        Value value;
    };
    std::vector<Condition> conditions_;
};

} // namespace velmora
