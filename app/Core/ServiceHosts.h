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
    // The help centre: documentation under "/docs".
    static constexpr const char* helpHost = "help.velmora.io";
    static constexpr const char* helpDocsPath = "/docs";
    // The help page on repairing the tunnel service (where macOS has a security pane).
    static constexpr const char* tunnelServiceHelpPath = "/docs/linux/tunnel-service";
    // The product's web site with its download page and terms of service.
    static constexpr const char* webHost = "www.velmora.io";
    static constexpr const char* downloadPagePath = "/download/macos/";
    // The support chat's configuration document ("chat_url") and its chat account.
    static constexpr const char* chatConfigurationHost = "cdn.chat.velmora.io";
    static constexpr const char* chatConfigurationPath = "/app/mobile/urls.json";
    static constexpr const char* chatLicense = "16804512";
    static constexpr const char* chatGroup = "3";
    // The organization control panels.
    static constexpr const char* productionControlPanelHost = "app.velmora.io";
    static constexpr const char* testControlPanelHost = "app.test.velmora.io";
};

} // namespace velmora
