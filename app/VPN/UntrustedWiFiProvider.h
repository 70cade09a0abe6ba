#pragma once

namespace velmora {

// Whether auto-connect on untrusted Wi-Fi is on and the current network is not trusted.
class UntrustedWiFiProvider {
public:
    virtual ~UntrustedWiFiProvider() = default;
    virtual bool isOnUntrustedWiFi() const = 0;
};

} // namespace velmora
