#include "testsupport/TempHome.h"

#include "platform/storage/UserDefaults.h"

#include <cstdlib>
#include <mutex>
#include <vector>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace {
std::mutex madeMutex;
// Never destroyed: the exit handler reads it after static objects begin to go away.
std::vector<std::filesystem::path>& made() {
    static auto* folders = new std::vector<std::filesystem::path>;
    return *folders;
}
} // namespace

void TempHome::sweepAtExit() {
    static const bool registered = [] {
        std::atexit([] {
            std::lock_guard lock(madeMutex);
            for (const auto& folder : made()) {
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
            }
        });
        return true;
    }();
    (void)registered;
}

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
    {
        std::lock_guard lock(madeMutex);
        made().push_back(path_);
    }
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
