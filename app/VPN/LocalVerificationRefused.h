#pragma once

#include <exception>

namespace velmora {

// Local verification refused the connection (the connection control's "unauthorized").
class LocalVerificationRefused : public std::exception {
public:
    const char* what() const noexcept override { return "unauthorized"; }
};

} // namespace velmora
