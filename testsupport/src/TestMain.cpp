#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

// Every test program runs inside a private home, so no test touches the user's files
// even when it forgets to make its own TempHome.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testsupport::TempHome home;
    return RUN_ALL_TESTS();
}
