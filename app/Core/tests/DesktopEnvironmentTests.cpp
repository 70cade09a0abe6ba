#include "Core/DesktopEnvironment.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

struct DesktopEnvironmentCase {
    const char* name;
    std::vector<std::string> own;
    std::vector<std::string> expected;
};

} // namespace

// What a browser started from Velmora gets: the member's folders when Velmora's starter
// named them, Velmora's own environment otherwise.
TEST(DesktopEnvironmentTest, GivesDesktopProgramsTheMembersOwnFolders) {
    const std::vector<std::string> session{"PATH=/usr/bin", "DISPLAY=:0", "XDG_RUNTIME_DIR=/run/user/1000"};
    const std::vector<std::string> throwaway{"HOME=/tmp/velmora-local-home.x", "XDG_CONFIG_HOME=/tmp/velmora-local-home.x/.config",
                                             "XDG_DATA_HOME=/tmp/velmora-local-home.x/.local/share",
                                             "XDG_CACHE_HOME=/tmp/velmora-local-home.x/.cache",
                                             "VELMORA_LOCAL_SERVICE=/tmp/velmora-local-home.x/local-service.json"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<DesktopEnvironmentCase> cases{
        {"nothing named: Velmora's environment as it is", with(session, throwaway), with(session, throwaway)},
        {"the member's home alone: the XDG folders follow from it",
         with(with(session, throwaway), {"VELMORA_DESKTOP_HOME=/home/member"}),
         with(session, {"VELMORA_LOCAL_SERVICE=/tmp/velmora-local-home.x/local-service.json", "HOME=/home/member"})},
        {"the member's home and XDG folders of their own",
         with(with(session, throwaway), {"VELMORA_DESKTOP_HOME=/home/member", "VELMORA_DESKTOP_XDG_CONFIG_HOME=/home/member/cfg",
                                         "VELMORA_DESKTOP_XDG_STATE_HOME=/home/member/state"}),
         with(session, {"VELMORA_LOCAL_SERVICE=/tmp/velmora-local-home.x/local-service.json", "HOME=/home/member",
                        "XDG_CONFIG_HOME=/home/member/cfg", "XDG_STATE_HOME=/home/member/state"})},
        {"a relative or empty home is no home: nothing replaced",
         with(throwaway, {"VELMORA_DESKTOP_HOME=home/member", "VELMORA_DESKTOP_XDG_CONFIG_HOME=/home/member/cfg"}), throwaway},
        {"an empty home is no home", with(throwaway, {"VELMORA_DESKTOP_HOME="}), throwaway},
        {"a relative XDG folder falls back to the member's home",
         with(throwaway, {"VELMORA_DESKTOP_HOME=/home/member", "VELMORA_DESKTOP_XDG_CACHE_HOME=cache"}),
         {"VELMORA_LOCAL_SERVICE=/tmp/velmora-local-home.x/local-service.json", "HOME=/home/member"}},
        {"only the member's folders can be named: other names are dropped, never passed",
         with(session, {"VELMORA_DESKTOP_PATH=/tmp/evil", "VELMORA_DESKTOP_LD_PRELOAD=/tmp/evil.so"}), session},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopEnvironment::forDesktopPrograms(c.own), c.expected) << c.name;
    }
}
