#include "testsupport/TempHome.h"

#include "platform/UserDefaults.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testsupport {

TempHome::TempHome() {
    if (const char* prev = std::getenv("VELMORA_HOME")) {
        previous_ = prev;
        hadPrevious_ = true;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
    setenv("VELMORA_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
    // Settings written during the test are flushed now, into the folder about to go, rather
    // than at exit, where the write would make the removed folder again.
    platform::UserDefaults::synchronizeAll();
    if (hadPrevious_) {
        setenv("VELMORA_HOME", previous_.c_str(), 1);
    } else {
        unsetenv("VELMORA_HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace testsupport
