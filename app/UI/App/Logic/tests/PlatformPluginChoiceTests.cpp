/*
 * Checks, as one table, which Qt platform plugin string is chosen for a desktop session, and when
 * the choice is left alone.
 */
#include "UI/App/Logic/PlatformPluginChoice.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

TEST(PlatformPluginChoice, TheSessionPicksThePluginUnlessOneIsSet) {
    using S = PlatformPluginChoice::Session;
    struct Case {
        const char* name;
        S session;
        std::optional<std::string> platform;
    };
    // A session lists the platform already set, the Wayland display and whether Qt's Wayland
    // plugin is there. An expected nullopt means nothing is to be set; an empty string counts as
    // unset in both text fields.
    const std::vector<Case> cases{
        {"X11 session (Xfce)", {std::nullopt, std::nullopt, true}, "xcb"},
        {"X11 session, empty Wayland display", {std::nullopt, "", true}, "xcb"},
        {"Wayland session", {std::nullopt, "wayland-0", true}, "wayland;xcb"},
        {"Wayland session without Qt's Wayland plugin", {std::nullopt, "wayland-0", false}, "xcb"},
        {"the member's own choice", {"wayland", std::nullopt, true}, std::nullopt},
        {"a test's offscreen platform", {"offscreen", "wayland-0", true}, std::nullopt},
        {"set but empty, as if unset", {"", std::nullopt, true}, "xcb"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlatformPluginChoice::platform(c.session), c.platform) << c.name;
}

} // namespace
} // namespace velmora
