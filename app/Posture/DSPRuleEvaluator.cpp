#include "Posture/DSPRuleEvaluator.h"

#include "Core/SystemDeviceFactsProvider.h"

#include <charconv>
#include <vector>

namespace velmora {

namespace {

std::optional<std::int64_t> parseInteger(std::string_view piece) {
    const bool hasSign = !piece.empty() && (piece.front() == '+' || piece.front() == '-');
    const auto digits = piece.substr(hasSign ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    if (piece.front() == '+') piece.remove_prefix(1); // from_chars takes a "-" but no "+"
    std::int64_t value = 0;
    const auto* end = piece.data() + piece.size();
    const auto [stop, error] = std::from_chars(piece.data(), end, value, 10);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<DSPVersionResult> versionResult(const DSPRule& rule, const DeviceFactsProvider& facts) {
    if (rule.identifier == "os_version") {
        const auto version = facts.systemVersion();
        if (!version) return std::nullopt;
        return DSPVersionResult(rule.identifier, std::nullopt, DSPVersion((*version)[0], (*version)[1], (*version)[2]));
    }
    if (rule.identifier == "velmora_version") {
        const auto text = facts.appShortVersion();
        if (!text) return std::nullopt;
        const auto version = DSPRuleEvaluator::parseShortVersion(*text);
        if (!version) return std::nullopt;
        return DSPVersionResult(rule.identifier, std::nullopt, *version);
    }
    return std::nullopt;
}

std::optional<DSPBoolResult> stringResult(const DSPRule& rule, const DeviceFactsProvider& facts) {
    if (rule.identifier != "file_exists" || !rule.criteria) return std::nullopt;
    const auto exists = facts.itemExists(*rule.criteria);
    if (!exists) return std::nullopt;
    return DSPBoolResult(rule.identifier, rule.criteria, *exists);
}

std::optional<DSPTextResult> arrayResult(const DSPRule& rule, const std::optional<B2BUser>& user) {
    if (rule.identifier != "device_location") return std::nullopt;
    if (!user || !user->location) return DSPTextResult(rule.identifier, std::nullopt, std::string("failed"));
    return DSPTextResult(rule.identifier, std::nullopt, user->location->country);
}

template <typename Result, typename Measure>
std::optional<std::vector<Result>> results(const std::optional<std::vector<DSPRule>>& rules, Measure measure) {
    if (!rules) return std::nullopt;
    std::vector<Result> measured;
    for (const auto& rule : *rules) {
        if (auto result = measure(rule)) measured.push_back(std::move(*result));
    }
    return measured;
}

} // namespace

std::optional<DSPVersion> DSPRuleEvaluator::parseShortVersion(const std::string& text) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto dot = text.find('.', start);
        if (dot == std::string::npos) dot = text.size();
        const std::string_view piece(text.data() + start, dot - start);
        if (!piece.empty()) {
            if (auto number = parseInteger(piece)) numbers.push_back(*number);
        }
        start = dot + 1;
    }
    if (numbers.size() < 3) return std::nullopt;
    return DSPVersion(numbers[0], numbers[1], numbers[2]);
}

DSPResults DSPRuleEvaluator::evaluate(const std::optional<DSPRulesSet>& rulesSet, const std::optional<B2BUser>& user,
                                      const DeviceFactsProvider& facts) {
    DSPResults evaluated;
    if (rulesSet) {
        evaluated.versionResults =
            results<DSPVersionResult>(rulesSet->versionRules, [&](const DSPRule& rule) { return versionResult(rule, facts); });
        evaluated.stringResults =
            results<DSPBoolResult>(rulesSet->stringRules, [&](const DSPRule& rule) { return stringResult(rule, facts); });
        // Nothing is measured for truth-value rules; the list is still reported.
        evaluated.booleanResults = results<DSPBoolResult>(
            rulesSet->booleanRules, [](const DSPRule&) { return std::optional<DSPBoolResult>(); });
        evaluated.arrayResults =
            results<DSPTextResult>(rulesSet->arrayRules, [&](const DSPRule& rule) { return arrayResult(rule, user); });
    }
    evaluated.deviceIdentifier = facts.deviceIdentifier();
    evaluated.platformIdentifier = platformIdentifier;
    evaluated.appVersion = facts.appShortVersion().value_or(unknownAppVersion);
    return evaluated;
}

DSPResults DSPRuleEvaluator::evaluate(const std::optional<DSPRulesSet>& rulesSet, const std::optional<B2BUser>& user) {
    return evaluate(rulesSet, user, SystemDeviceFactsProvider());
}

} // namespace velmora
