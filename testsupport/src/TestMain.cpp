#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

// Every test program runs inside a private home, so no test touches the user's files
// even when it forgets to make its own TempHome.
int main(int argc, char** argv) {
    testsupport::TempHome::sweepAtExit();
    // Qualified: in a unity batch this file follows test files whose `using namespace velmora`
    // brings their own velmora::testing helpers into view.
    ::testing::InitGoogleTest(&argc, argv);
    // A death test's child is this program started again: it lives in the parent's home
    // (inherited through the environment), since it dies before it could remove one of its own.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
        return RUN_ALL_TESTS();
    }
    testsupport::TempHome home;
    return RUN_ALL_TESTS();
}
