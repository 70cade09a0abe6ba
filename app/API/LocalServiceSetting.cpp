#include "API/LocalServiceSetting.h"

#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace velmora {

namespace {

constexpr std::size_t maximumSettingBytes = 64 * 1024;
constexpr std::size_t maximumCertificateBytes = 1024 * 1024;

bool isPort(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    long port = std::strtol(text.c_str(), nullptr, 10);
    return port >= 1 && port <= 65535 && text[0] != '0';
}

// Only the canonical dotted form counts, so no other reader of the address can take it
// for another one (octal or shortened forms).
bool isLoopbackIPv4(const std::string& host) {
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    char canonical[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, canonical, sizeof canonical) || host != canonical) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

std::string readBounded(const std::filesystem::path& file, std::size_t limit, const char* what) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) throw LocalServiceSettingError(std::string(what) + " is not a file");
    auto size = std::filesystem::file_size(file, ec);
    if (ec || size > limit) throw LocalServiceSettingError(std::string(what) + " is too large");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw LocalServiceSettingError(std::string(what) + " cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool holdsPEMCertificate(const std::string& text) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    if (!bio) return false;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                            &X509_free);
    return certificate != nullptr;
}

std::string requiredURL(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) throw LocalServiceSettingError(std::string("\"") + key + "\" is missing");
    auto url = it->get<std::string>();
    if (!LocalServiceSetting::isLoopbackURL(url)) {
        throw LocalServiceSettingError(std::string("\"") + key + "\" is not an https address on this computer (127.0.0.0/8 or [::1])");
    }
    return url;
}

} // namespace

bool LocalServiceSetting::isLoopbackURL(const std::string& url) {
    static const std::string scheme = "https://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    std::string authority = url.substr(scheme.size());
    // No user, path, query or fragment: the address is a host and a port, nothing more.
    if (authority.empty() || authority.find_first_of("/?#@\\ \t\r\n%") != std::string::npos) return false;
    std::string host;
    std::string rest;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return false;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
        if (host != "::1") return false;
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : authority.substr(colon);
        if (!isLoopbackIPv4(host)) return false;
    }
    if (rest.empty()) return true;
    return rest.front() == ':' && isPort(rest.substr(1));
}

LocalServiceSetting LocalServiceSetting::parse(const std::string& text) {
    auto object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) throw LocalServiceSettingError("the setting is no JSON object");
    LocalServiceSetting setting;
    setting.authBaseURL = requiredURL(object, "auth_url");
    setting.apiBaseURL = requiredURL(object, "api_url");
    setting.analyticsBaseURL = object.contains("analytics_url") ? requiredURL(object, "analytics_url") : setting.apiBaseURL;
    auto ca = object.find("ca_certificate");
    if (ca == object.end() || !ca->is_string() || ca->get<std::string>().empty()) {
        throw LocalServiceSettingError("\"ca_certificate\" is missing");
    }
    setting.caCertificate = ca->get<std::string>();
    if (!setting.caCertificate.is_absolute()) throw LocalServiceSettingError("\"ca_certificate\" is not an absolute path");
    if (!holdsPEMCertificate(readBounded(setting.caCertificate, maximumCertificateBytes, "the CA certificate"))) {
        throw LocalServiceSettingError("the CA certificate holds no PEM certificate");
    }
    return setting;
}

LocalServiceSetting LocalServiceSetting::load(const std::filesystem::path& file) {
    return parse(readBounded(file, maximumSettingBytes, "the setting"));
}

std::optional<LocalServiceSetting> LocalServiceSetting::fromEnvironment() {
    const char* file = std::getenv(environmentVariable);
    if (!file || !*file) return std::nullopt;
    try {
        auto setting = load(file);
        LogFactory::sharedLogger()->info("[LocalService] Using the local service at " + setting.apiBaseURL);
        return setting;
    } catch (const LocalServiceSettingError& error) {
        LogFactory::sharedLogger()->error(std::string("[LocalService] Setting refused, the service's own addresses stay: ") +
                                          error.what());
        return std::nullopt;
    }
}

const std::optional<LocalServiceSetting>& LocalServiceSetting::current() {
    static const std::optional<LocalServiceSetting> setting = fromEnvironment();
    return setting;
}

} // namespace velmora
