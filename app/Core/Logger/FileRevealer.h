#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

// Shows a file in the desktop's file manager: the freedesktop FileManager1 service over
// D-Bus selects it; without that service the file's folder is opened with xdg-open.
// Programs run from an argument vector, never through a shell.
class FileRevealer {
public:
    // Runs a program (looked up in PATH) and returns its exit status; -1 when it could not be started.
    using Runner = std::function<int(const std::vector<std::string>& argv)>;

    // Runs a desktop program with the member's own environment (DesktopEnvironment).
    static int runProgram(const std::vector<std::string>& argv);
    // "file://" and the absolute path, each byte outside [A-Za-z0-9-._~/] percent-encoded.
    static std::string fileURL(const std::filesystem::path& file);

    static std::vector<std::string> gdbusShowItemsCommand(const std::filesystem::path& file);
    static std::vector<std::string> dbusSendShowItemsCommand(const std::filesystem::path& file);
    static std::vector<std::string> openFolderCommand(const std::filesystem::path& file);

    // Waits for the programs it runs; call it off the main queue.
    static void reveal(const std::filesystem::path& file, const Runner& runner = runProgram);
};

} // namespace velmora
