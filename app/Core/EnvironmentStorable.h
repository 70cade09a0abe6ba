#pragma once

#include <optional>
#include <string>

namespace velmora {

// The production or test environment, and the two base URLs it selects. The two URL
// operations are what the API client's configuration asks of its URL provider.
class EnvironmentStorable {
public:
    virtual ~EnvironmentStorable() = default;

    virtual std::optional<std::string> authBaseURL() const = 0;
    virtual std::optional<std::string> apiBaseURL() const = 0;

    virtual bool isTestEnvironment() const = 0;
    virtual void setIsTestEnvironment(bool value) = 0;
};

} // namespace velmora
