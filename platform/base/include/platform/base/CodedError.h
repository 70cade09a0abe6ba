#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// An error that carries a domain and a numeric code next to its message, the way the
// system's error objects do. Each error domain derives its own exception from it.
class CodedError : public std::runtime_error {
public:
    CodedError(std::string domain, long code, const std::string& message)
        : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }

private:
    std::string domain_;
    long code_;
};

} // namespace platform
