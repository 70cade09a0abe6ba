/*
 * Checks a recorded HTTP request against the rules for its endpoint and returns the first breach
 * as text, or nothing if the request keeps them. violation() picks the rule by path, and the rule
 * looks at the method, media type, body or query as its endpoint needs. The small helpers return
 * the same kind of optional text, so a rule can pass their finding straight on. A path without a
 * rule counts as no breach.
 */
#include "testsupport/ServiceRequestRules.h"

#include "testsupport/FormFields.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <array>
#include <set>

namespace testsupport {

namespace {

using Json = nlohmann::json;

// inet_pton takes only a complete numeric address, so host names and addresses with a port fail.
// The buffer has the 16 bytes of IPv6, the larger of the two.
bool isAddress(const std::string& text) {
    std::array<unsigned char, 16> bytes{};
    return ::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1;
}

// Compares what stands before the first ';', so "application/json; charset=utf-8" matches
// "application/json". The comparison is case-sensitive, and a missing header does not match.
bool hasMediaType(const RecordedRequest& request, const std::string& type) {
    auto value = request.header("Content-Type");
    if (!value) return false;
    auto media = value->substr(0, value->find(';'));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    return media == type;
}

// Returns what is wrong, or nothing if the field is fine. With required set to false the key may
// be absent, but if present it must still be a text that is not empty.
std::optional<std::string> textField(const Json& body, const char* key, bool required = true) {
    auto found = body.find(key);
    if (found == body.end()) return required ? std::optional<std::string>(std::string("no \"") + key + "\"") : std::nullopt;
    if (!found->is_string() || found->get<std::string>().empty()) return std::string("\"") + key + "\" is no text";
    return std::nullopt;
}

std::optional<std::string> addressField(const std::string& value, const char* key) {
    if (!isAddress(value)) return std::string("\"") + key + "\" is no IP address";
    return std::nullopt;
}

// The device the request names must be the device that sends it.
std::optional<std::string> sameDevice(const RecordedRequest& request, const std::string& device) {
    auto header = request.header("X-Device-Identifier");
    if (!header || header->empty()) return "no X-Device-Identifier";
    if (*header != device) return "the device named is not the device that asks";
    return std::nullopt;
}

std::optional<std::string> pushOptIn(const RecordedRequest& request) {
    // Other methods on this path are not judged, so they pass.
    if (request.method != "POST") return std::nullopt;
    if (!hasMediaType(request, "application/json")) return "the body is not JSON";
    // With exceptions turned off, broken JSON comes back as a discarded value instead of a throw.
    auto body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return "the body is no JSON object";
    if (auto broken = textField(body, "app_user_uid")) return broken;
    auto platform = body.find("platform_id");
    // The type is tested before the value is read, because get() would throw on a text. The text
    // "100" and the number 100.0 both fail, the second because it is parsed as a float.
    if (platform == body.end() || !platform->is_number_integer() || platform->get<std::int64_t>() != 100) {
        return "\"platform_id\" is not the number 100";
    }
    return std::nullopt;
}

std::optional<std::string> connectionReport(const RecordedRequest& request) {
    // The names here are spelled with hyphens; connectionLocation() expects a different set with
    // underscores, so the two are not interchangeable.
    static const std::set<std::string> activities{"ikev2",     "openvpn-tcp", "openvpn-udp",
                                                  "ferrowave", "proxy-ssl",   "proxy-ssl-threatblock"};
    if (request.method != "POST") return std::nullopt;
    // Either no query at all or exactly this one; a further parameter makes it unknown.
    if (!request.query.empty() && request.query != "sa_enabled=true") return "unknown query " + request.query;
    if (!hasMediaType(request, "application/json")) return "the body is not JSON";
    auto body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return "the body is no JSON object";
    // These checks come first so that the reads below find every key and get a text; without them
    // get() could throw on a field of another type.
    for (const char* key : {"server_ip", "private_ip", "protocol", "device_identifier"}) {
        if (auto broken = textField(body, key)) return broken;
    }
    if (auto broken = textField(body, "device_name", false)) return broken;
    if (auto broken = addressField(body["server_ip"].get<std::string>(), "server_ip")) return broken;
    if (auto broken = addressField(body["private_ip"].get<std::string>(), "private_ip")) return broken;
    if (activities.count(body["protocol"].get<std::string>()) == 0) return "unknown \"protocol\"";
    return sameDevice(request, body["device_identifier"].get<std::string>());
}

std::optional<std::string> connectionLocation(const RecordedRequest& request) {
    static const std::set<std::string> technologies{"ikev2_ipsec", "openvpn_tcp", "openvpn_udp",
                                                    "ferrowave",   "proxy_ssl",   "proxy_ssl_threatblock"};
    if (request.method != "GET") return std::nullopt;
    // Gives the value only if the key occurs exactly once. A repeated key is treated like a
    // missing one, so two server_ip items are reported as no "server_ip".
    auto single = [&](const char* key) -> std::optional<std::string> {
        if (request.queryItems.count(key) != 1) return std::nullopt;
        return request.queryItems.find(key)->second;
    };
    for (const char* key : {"server_ip", "private_ip"}) {
        auto value = single(key);
        if (!value) return std::string("no \"") + key + "\"";
        if (auto broken = addressField(*value, key)) return broken;
    }
    auto protocol = single("protocol");
    if (!protocol || technologies.count(*protocol) == 0) return "unknown \"protocol\"";
    return std::nullopt;
}

std::optional<std::string> smartAccessName(const RecordedRequest& request, const std::string& device) {
    // The device is checked before the method, so this rule holds for requests of every method on
    // the path, and only the form is limited to POST.
    if (auto broken = sameDevice(request, device)) return broken;
    if (request.method != "POST") return std::nullopt;
    if (!hasMediaType(request, "application/x-www-form-urlencoded")) return "the body is not a form";
    auto fields = formFields(request.body);
    auto name = fields.find("smart_access_name");
    if (name == fields.end() || name->second.empty()) return "no \"smart_access_name\"";
    return std::nullopt;
}

} // namespace

// Cuts the device out from between prefix and suffix, both 12 characters long.
// "/v1/devices/abc/smartaccess" has 27, so 3 are taken from position 12, giving "abc". The path
// must be longer than both together, which rules out an empty device and keeps the length from
// going below zero.
std::optional<std::string> ServiceRequestRules::smartAccessDevice(const std::string& path) {
    static const std::string prefix = "/v1/devices/";
    static const std::string suffix = "/smartaccess";
    if (path.size() <= prefix.size() + suffix.size() || path.rfind(prefix, 0) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    auto device = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    // A slash means a deeper path: "/v1/devices/a/b/smartaccess" would otherwise give the device
    // "a/b".
    if (device.find('/') != std::string::npos) return std::nullopt;
    return device;
}

// Exact paths are tried first; the smart access path carries a device id and so has to be taken
// apart.
std::optional<std::string> ServiceRequestRules::violation(const RecordedRequest& request) {
    if (request.path == "/v1/notifications/tokens") return pushOptIn(request);
    if (request.path == "/v1/connections") return connectionReport(request);
    if (request.path == "/v1/open-connections/locations") return connectionLocation(request);
    if (auto device = smartAccessDevice(request.path)) {
        return smartAccessName(request, *device);
    }
    return std::nullopt;
}

} // namespace testsupport
