#pragma once

namespace velmora {

// The service's hosts, per environment. The only place these names are written.
struct ServiceHosts {
    static constexpr const char* productionAPIHost = "api.velmora.io";
    static constexpr const char* productionAuthHost = "auth.velmora.io";
    static constexpr const char* testAPIHost = "api.test.velmora.io";
    static constexpr const char* testAuthHost = "auth.test.velmora.io";
    static constexpr const char* productionAnalyticsHost = "events.velmora.io";
    static constexpr const char* testAnalyticsHost = "events.test.velmora.io";
    // Serves the update feeds of both environments.
    static constexpr const char* downloadHost = "downloads.velmora.io";
    // The maker's web site (terms of service) and the organization control panels.
    static constexpr const char* websiteHost = "www.velmora.io";
    static constexpr const char* productionControlPanelHost = "app.velmora.io";
    static constexpr const char* testControlPanelHost = "app.test.velmora.io";
};

} // namespace velmora
