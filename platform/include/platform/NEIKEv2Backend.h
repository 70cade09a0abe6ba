#pragma once

#include "platform/NETunnelBackend.h"

namespace platform {

// The backend of IKEv2 profiles. No IKE engine is wired in yet, so it refuses every
// start with "IKEv2 is not available on this system"; profiles still save and load.
// An IKE daemon (reached over its control socket) takes its place behind this interface.
class NEIKEv2Backend final : public NETunnelBackend {
public:
    static constexpr const char* unavailableMessage = "IKEv2 is not available on this system";

    void check(const NEVPNProfile& profile) override;
    void start(const NEVPNProfile& profile, StatusSink sink) override;
    void stop() override {}
};

} // namespace platform
