#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora {

// Why a local-service setting was refused.
class LocalServiceSettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The local-service setting: points the application at a stand-in of the service on this
// computer (velmora-local) instead of the real one, with the stand-in's throwaway CA as the
// only trusted root. The environment variable names a JSON file:
//
//   {"auth_url": "https://127.0.0.1:4443", "api_url": "https://127.0.0.1:4443",
//    "analytics_url": "https://127.0.0.1:4443", "ca_certificate": "/path/ca.pem"}
//
// ("analytics_url" may be left out: analytics then go to the API address). The setting is
// accepted only when every address is an https URL whose host is a loopback address
// literal (127.0.0.0/8 or [::1]) with nothing after the port, so no setting can send a
// sign-in, a password or a token to another computer.
struct LocalServiceSetting {
    static constexpr const char* environmentVariable = "VELMORA_LOCAL_SERVICE";

    std::string authBaseURL;
    std::string apiBaseURL;
    std::string analyticsBaseURL;
    std::filesystem::path caCertificate;

    // Parses and checks the JSON text (the CA file must hold a PEM certificate); throws
    // LocalServiceSettingError with the reason.
    static LocalServiceSetting parse(const std::string& text);
    static LocalServiceSetting load(const std::filesystem::path& file);
    // The setting the environment names: nothing when the variable is unset or empty, and
    // nothing when the setting is refused (the reason is logged); read once per process.
    static const std::optional<LocalServiceSetting>& current();
    static std::optional<LocalServiceSetting> fromEnvironment();

    // "https://" + a loopback address literal + an optional port, and nothing else.
    static bool isLoopbackURL(const std::string& url);
};

} // namespace velmora
