// Makes the home VELMORA_HOME names one in which a member is signed in (as the Xvfb tests
// seed it), for scripts/bench-tray.sh's second measurement: most starts of the tray
// program are a signed-in member's, with no onboarding window.
// Usage: VELMORA_HOME=<home> velmora_seed_member_home (as the home's owner)
#include "SeededMember.h"

#include "platform/storage/UserDefaults.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main() {
    if (!std::getenv("VELMORA_HOME")) {
        std::fprintf(stderr, "VELMORA_HOME must name the home to seed\n");
        return 2;
    }
    try {
        velmora::xvfb::seedSignedInMemberHome();
        platform::UserDefaults::synchronizeAll();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "seeding failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
