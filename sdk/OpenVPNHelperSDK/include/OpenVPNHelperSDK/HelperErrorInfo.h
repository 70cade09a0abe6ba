#pragma once

#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace openvpnhelper {

// An error as it crosses the helper link and sits in a status: the domain (the error
// type's name), the case's code and the user-facing description. Two errors are equal
// when all three are.
struct HelperErrorInfo {
    std::string domain;
    int code = 0;
    std::string description;

    bool operator==(const HelperErrorInfo&) const = default;

    // Turns any caught exception into an error value (our exception types keep their
    // domain and code; anything else becomes a generic error with its text).
    static HelperErrorInfo from(const std::exception_ptr& error);

    nlohmann::json toJson() const;
    static std::optional<HelperErrorInfo> fromJson(const nlohmann::json& j);
};

// Base of the SDK's exception types: each carries one error enumeration.
class HelperException : public std::exception {
public:
    HelperException(std::string domain, int code, std::string description)
        : info_{std::move(domain), code, std::move(description)} {}
    const char* what() const noexcept override { return info_.description.c_str(); }
    const HelperErrorInfo& info() const { return info_; }

private:
    HelperErrorInfo info_;
};

} // namespace openvpnhelper
