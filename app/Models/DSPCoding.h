#pragma once

// The JSON forms of the device-posture records. Absent lists and criteria are left out,
// empty lists are written as [], and an absent optional text value is written as null, so
// absent, empty and null stay apart both ways.

#include "Models/DSPComplianceStatus.h"
#include "Models/DSPResults.h"
#include "Models/DSPRule.h"
#include "Models/DSPRulesSet.h"

#include "ClientAPISDK/JSONDecoding.h"

#include <nlohmann/json.hpp>

#include <string>

namespace velmora {

void to_json(nlohmann::json& json, const DSPRule& rule);
void to_json(nlohmann::json& json, const DSPRulesSet& rulesSet);
void to_json(nlohmann::json& json, const DSPVersion& version);
void to_json(nlohmann::json& json, const DSPVersionResult& result);
void to_json(nlohmann::json& json, const DSPBoolResult& result);
void to_json(nlohmann::json& json, const DSPTextResult& result);
void to_json(nlohmann::json& json, const DSPResults& results);
void to_json(nlohmann::json& json, const DSPComplianceStatus& status);

// The compact JSON text the log lines quote.
std::string jsonText(const DSPRulesSet& rulesSet);
std::string jsonText(const DSPResults& results);

namespace dspdecoding {
DSPRule rule(const nlohmann::json& object);
DSPRulesSet rulesSet(const nlohmann::json& object);
DSPVersion version(const nlohmann::json& object);
DSPVersionResult versionResult(const nlohmann::json& object);
DSPBoolResult boolResult(const nlohmann::json& object);
DSPTextResult textResult(const nlohmann::json& object);
DSPResults results(const nlohmann::json& object);
DSPComplianceStatus complianceStatus(const nlohmann::json& object);
} // namespace dspdecoding

} // namespace velmora

namespace clientapi::decoding {

template <>
inline velmora::DSPRule value<velmora::DSPRule>(const nlohmann::json& json) {
    return velmora::dspdecoding::rule(json);
}
template <>
inline velmora::DSPRulesSet value<velmora::DSPRulesSet>(const nlohmann::json& json) {
    return velmora::dspdecoding::rulesSet(json);
}
template <>
inline velmora::DSPVersion value<velmora::DSPVersion>(const nlohmann::json& json) {
    return velmora::dspdecoding::version(json);
}
template <>
inline velmora::DSPVersionResult value<velmora::DSPVersionResult>(const nlohmann::json& json) {
    return velmora::dspdecoding::versionResult(json);
}
template <>
inline velmora::DSPBoolResult value<velmora::DSPBoolResult>(const nlohmann::json& json) {
    return velmora::dspdecoding::boolResult(json);
}
template <>
inline velmora::DSPTextResult value<velmora::DSPTextResult>(const nlohmann::json& json) {
    return velmora::dspdecoding::textResult(json);
}
template <>
inline velmora::DSPResults value<velmora::DSPResults>(const nlohmann::json& json) {
    return velmora::dspdecoding::results(json);
}
template <>
inline velmora::DSPComplianceStatus value<velmora::DSPComplianceStatus>(const nlohmann::json& json) {
    return velmora::dspdecoding::complianceStatus(json);
}

} // namespace clientapi::decoding
