#include "LocalDatabase/Predicate.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmora {

Predicate Predicate::equal(std::string property, Value value) {
    Predicate predicate;
    predicate.conditions_.push_back({std::move(property), std::move(value)});
    return predicate;
}

Predicate Predicate::operator&&(const Predicate& other) const {
    Predicate joined = *this;
    joined.conditions_.insert(joined.conditions_.end(), other.conditions_.begin(), other.conditions_.end());
    return joined;
}

std::string Predicate::whereClause(std::initializer_list<const char*> properties) const {
    if (conditions_.empty()) return {};
    std::string clause = " WHERE ";
    bool first = true;
    for (const auto& condition : conditions_) {
        bool known = std::any_of(properties.begin(), properties.end(),
                                 [&](const char* name) { return condition.property == name; });
        if (!known) throw std::invalid_argument("no stored property named " + condition.property);
        if (!first) clause += " AND ";
        first = false;
        clause += '"' + condition.property + '"';
        clause += std::holds_alternative<std::monostate>(condition.value) ? " IS NULL" : " = ?";
    }
    return clause;
}

int Predicate::bind(Statement& statement, int first) const {
    int index = first;
    for (const auto& condition : conditions_) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (!std::is_same_v<T, std::monostate>) statement.bind(index++, value);
            },
            condition.value);
    }
    return index;
}

} // namespace velmora
