#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder set as VELMORA_HOME for as long as the object lives, so every
// folder of the program (data, preferences, logs, keychain, runtime) is private
// to one test. The previous value comes back and the folder is removed afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace testsupport
