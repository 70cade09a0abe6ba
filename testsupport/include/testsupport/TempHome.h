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

    // Called first thing in a test program's main: when the program ends, after every later
    // exit handler (the shared logger's last flush, say, which writes into the home it was
    // made in), each folder a TempHome of this process made is removed again.
    static void sweepAtExit();

private:
    std::filesystem::path path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace testsupport
