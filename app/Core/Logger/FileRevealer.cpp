#include "Core/Logger/FileRevealer.h"

#include "Core/DesktopEnvironment.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace velmora {

namespace {
constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
constexpr const char* kShowItems = "org.freedesktop.FileManager1.ShowItems";

fs::path absolutePath(const fs::path& file) {
    std::error_code ec;
    auto result = fs::absolute(file, ec);
    return ec ? file : result;
}
} // namespace

int FileRevealer::runProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The desktop's programs run in the member's own environment (their home, not a
    // folder Velmora was given for itself).
    const auto environment = DesktopEnvironment::forDesktopPrograms(DesktopEnvironment::current());
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The program runs set-group-id to the group the root daemons know it by; a browser, a
    // file manager or anything they start must not carry it, or they could drive the
    // daemons. The child takes the real group as its effective one before the exec, which
    // then makes it the saved one too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_RESETIDS);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        return code == 127 ? -1 : code;  // 127: the program could not be executed
    }
    return -1;
}

std::string FileRevealer::fileURL(const fs::path& file) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolutePath(file).string()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}

// The URL is percent-encoded, so it holds no quote, comma or backslash that could
// change how the D-Bus tools read the argument.
std::vector<std::string> FileRevealer::gdbusShowItemsCommand(const fs::path& file) {
    return {"gdbus", "call", "--session", "--dest", kService, "--object-path", kObjectPath,
            "--method", kShowItems, "['" + fileURL(file) + "']", "''"};
}

std::vector<std::string> FileRevealer::dbusSendShowItemsCommand(const fs::path& file) {
    return {"dbus-send", "--session", "--print-reply", std::string("--dest=") + kService, kObjectPath, kShowItems,
            "array:string:" + fileURL(file), "string:"};
}

std::vector<std::string> FileRevealer::openFolderCommand(const fs::path& file) {
    fs::path folder = absolutePath(file);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) folder = folder.parent_path();
    return {"xdg-open", folder.string()};
}

void FileRevealer::reveal(const fs::path& file, const Runner& runner) {
    std::error_code ec;
    if (!file.empty() && !fs::is_directory(file, ec)) {
        int status = runner(gdbusShowItemsCommand(file));
        if (status == -1) status = runner(dbusSendShowItemsCommand(file));
        if (status == 0) return;
    }
    runner(openFolderCommand(file));
}

} // namespace velmora
