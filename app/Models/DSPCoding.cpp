#include "Models/DSPCoding.h"

namespace velmora {

using namespace clientapi::decoding;

namespace {

template <typename T>
void writeList(nlohmann::json& json, const char* key, const std::optional<std::vector<T>>& list) {
    if (!list) return;
    auto array = nlohmann::json::array();
    for (const auto& item : *list) array.push_back(item);
    json[key] = std::move(array);
}

void writeRuleFields(nlohmann::json& json, const std::string& identifier, const std::optional<std::string>& criteria) {
    json = nlohmann::json::object();
    json["identifier"] = identifier;
    encodeField(json, "criteria", criteria);
}

std::string requiredText(const nlohmann::json& object, const char* key) {
    auto found = field<std::string>(object, key);
    if (!found) throw clientapi::DecodingError(std::string("missing ") + key);
    return *found;
}

const nlohmann::json& requiredMember(const nlohmann::json& object, const char* key) {
    requireObject(object);
    auto found = object.find(key);
    if (found == object.end()) throw clientapi::DecodingError(std::string("missing ") + key);
    return *found;
}

} // namespace

void to_json(nlohmann::json& json, const DSPRule& rule) { writeRuleFields(json, rule.identifier, rule.criteria); }

void to_json(nlohmann::json& json, const DSPRulesSet& rulesSet) {
    json = nlohmann::json::object();
    writeList(json, "version_criteria", rulesSet.versionRules);
    writeList(json, "string_criteria", rulesSet.stringRules);
    writeList(json, "boolean_criteria", rulesSet.booleanRules);
    writeList(json, "array_element_criteria", rulesSet.arrayRules);
}

void to_json(nlohmann::json& json, const DSPVersion& version) {
    json = nlohmann::json::object();
    json["major"] = version.major;
    encodeField(json, "minor", version.minor);
    encodeField(json, "patch", version.patch);
}

void to_json(nlohmann::json& json, const DSPVersionResult& result) {
    writeRuleFields(json, result.identifier, result.criteria);
    json["value"] = result.value;
}

void to_json(nlohmann::json& json, const DSPBoolResult& result) {
    writeRuleFields(json, result.identifier, result.criteria);
    json["value"] = result.value;
}

void to_json(nlohmann::json& json, const DSPTextResult& result) {
    writeRuleFields(json, result.identifier, result.criteria);
    json["value"] = result.value ? nlohmann::json(*result.value) : nlohmann::json(nullptr);
}

void to_json(nlohmann::json& json, const DSPResults& results) {
    json = nlohmann::json::object();
    json["device_identifier"] = results.deviceIdentifier;
    json["platform_identifier"] = results.platformIdentifier;
    json["velmora_version"] = results.appVersion;
    writeList(json, "version_criteria", results.versionResults);
    writeList(json, "string_criteria", results.stringResults);
    writeList(json, "boolean_criteria", results.booleanResults);
    writeList(json, "array_element_criteria", results.arrayResults);
}

void to_json(nlohmann::json& json, const DSPComplianceStatus& status) {
    json = nlohmann::json::object();
    encodeField(json, "status", status.status);
}

std::string jsonText(const DSPRulesSet& rulesSet) { return nlohmann::json(rulesSet).dump(); }
std::string jsonText(const DSPResults& results) { return nlohmann::json(results).dump(); }

namespace dspdecoding {

DSPRule rule(const nlohmann::json& object) {
    return DSPRule(requiredText(object, "identifier"), field<std::string>(object, "criteria"));
}

DSPRulesSet rulesSet(const nlohmann::json& object) {
    using Rules = std::vector<DSPRule>;
    return DSPRulesSet(field<Rules>(object, "version_criteria"), field<Rules>(object, "string_criteria"),
                       field<Rules>(object, "boolean_criteria"), field<Rules>(object, "array_element_criteria"));
}

DSPVersion version(const nlohmann::json& object) {
    auto major = field<std::int64_t>(object, "major");
    if (!major) throw clientapi::DecodingError("missing major");
    return DSPVersion(*major, field<std::int64_t>(object, "minor"), field<std::int64_t>(object, "patch"));
}

DSPVersionResult versionResult(const nlohmann::json& object) {
    return DSPVersionResult(requiredText(object, "identifier"), field<std::string>(object, "criteria"),
                            value<DSPVersion>(requiredMember(object, "value")));
}

DSPBoolResult boolResult(const nlohmann::json& object) {
    return DSPBoolResult(requiredText(object, "identifier"), field<std::string>(object, "criteria"),
                         flag(requiredMember(object, "value")));
}

DSPTextResult textResult(const nlohmann::json& object) {
    const auto& raw = requiredMember(object, "value");
    std::optional<std::string> measured;
    if (!raw.is_null()) measured = text(raw);
    return DSPTextResult(requiredText(object, "identifier"), field<std::string>(object, "criteria"), measured);
}

DSPResults results(const nlohmann::json& object) {
    return DSPResults(requiredText(object, "device_identifier"), requiredText(object, "platform_identifier"),
                      requiredText(object, "velmora_version"),
                      field<std::vector<DSPVersionResult>>(object, "version_criteria"),
                      field<std::vector<DSPBoolResult>>(object, "string_criteria"),
                      field<std::vector<DSPBoolResult>>(object, "boolean_criteria"),
                      field<std::vector<DSPTextResult>>(object, "array_element_criteria"));
}

DSPComplianceStatus complianceStatus(const nlohmann::json& object) {
    return DSPComplianceStatus(field<std::string>(object, "status"));
}

} // namespace dspdecoding

} // namespace velmora
