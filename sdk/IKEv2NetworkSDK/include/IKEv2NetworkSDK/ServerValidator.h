#pragma once

#include "IKEv2NetworkSDK/ServerValidationOperation.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ikev2 {

// Holds the running identity checks (an operation keeps only a weak reference back) and
// the stored root they trust.
class ServerValidator {
public:
    static std::shared_ptr<ServerValidator> shared();

    void append(const std::shared_ptr<ServerValidationOperation>& operation);
    void remove(const ServerValidationOperation* operation);
    std::vector<std::shared_ptr<ServerValidationOperation>> operations() const;

    // The DER of the gateways' certification authority: the one set here, else the
    // resource "ikev2-gateway-root.der" of the main bundle. Absent when neither exists.
    static void setLocalAnchorCertificate(std::optional<std::vector<uint8_t>> der);
    static std::optional<std::vector<uint8_t>> localAnchorCertificate();
    // Seconds a check may take before it gives up (7 by default).
    static void setRequestTimeout(double seconds);
    static double requestTimeout();

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ServerValidationOperation>> operations_;
};

} // namespace ikev2
