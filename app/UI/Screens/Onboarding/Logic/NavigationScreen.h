#pragma once

#include "Models/AuthMethod.h"

#include <any>
#include <optional>
#include <vector>

namespace velmora {

// A screen of the navigation window, with what it shows. The two-factor screens carry
// their payload (the two-factor coordinator's own value: handlers, adapters, codes)
// opaquely; the window never looks into it.
struct NavigationScreen {
    enum class Case {
        chooseLogin,
        socialLogin,
        chooseSetupMethod,
        enableSMS,
        verifyCode,
        showRecoveryCodes,
        showAlert,
        suggestTOTPApp,
        scanQRCode,
        enterRecoveryCode,
        welcome,
        criticalVersion,
        accountLogin,
        vpnProfile,
        systemExtension,
    };
    enum class Controls { never, whenHistoryExists };

    Case kind = Case::welcome;
    std::vector<AuthMethod> authMethods;  // chooseLogin
    AuthMethod authMethod = AuthMethod::unknown;  // socialLogin
    bool forceLogin = false;                      // socialLogin
    std::any twoFactorPayload;                    // the eight two-factor screens

    static NavigationScreen of(Case kind) { return NavigationScreen{kind, {}, AuthMethod::unknown, false, {}}; }
    static NavigationScreen chooseLogin(std::vector<AuthMethod> methods) {
        NavigationScreen screen = of(Case::chooseLogin);
        screen.authMethods = std::move(methods);
        return screen;
    }
    static NavigationScreen socialLogin(AuthMethod method, bool forceLogin) {
        NavigationScreen screen = of(Case::socialLogin);
        screen.authMethod = method;
        screen.forceLogin = forceLogin;
        return screen;
    }
    static NavigationScreen twoFactor(Case kind, std::any payload) {
        NavigationScreen screen = of(kind);
        screen.twoFactorPayload = std::move(payload);
        return screen;
    }

    // chooseSetupMethod through enterRecoveryCode.
    bool isTwoFactor() const;
    Controls navigationControls() const;
    // 770 for the permission screens, 500 for every other.
    int contentWidth() const;
    // The window's one width, the widest screen's: it keeps it from the first screen to the
    // last, each screen centred in it, so it neither jumps in size nor shows a narrower
    // screen against its left edge.
    static constexpr int windowWidth = 770;
    // 350, or none where the screen's own content sets the height.
    std::optional<int> contentHeight() const;
};

const char* caseName(NavigationScreen::Case kind);

} // namespace velmora
