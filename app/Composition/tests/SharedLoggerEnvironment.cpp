#include "Core/Logger/LogFactory.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

// The shared logger is built once per process: build it in the program's own home, on
// the main thread, before any test makes a home of its own (the factory's tests read the
// log files back, and a logger first built inside a test's home would write where that
// home was once it is gone).
class SharedLoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { LogFactory::sharedLogger(); }
};
[[maybe_unused]] auto* const sharedLoggerEnvironment = ::testing::AddGlobalTestEnvironment(new SharedLoggerEnvironment);

} // namespace
} // namespace velmora::testing
