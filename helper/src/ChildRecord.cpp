#include "ChildRecord.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace openvpnhelper {

std::optional<unsigned long long> ChildRecord::startTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(rest >> field)) return std::nullopt;
        if (i == 3 && field == "Z") return std::nullopt;  // ended, only not yet reaped
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

void ChildRecord::write(pid_t pid, const std::filesystem::path& program) const {
    auto start = startTime(pid);
    if (!start) return;
    std::filesystem::path temporary = file_;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << pid << " " << *start << "\n" << program.string() << "\n";
    }
    ::chmod(temporary.c_str(), 0600);
    std::error_code ec;
    std::filesystem::rename(temporary, file_, ec);
}

void ChildRecord::clear() const {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
}

bool ChildRecord::endLeftover() const {
    std::ifstream in(file_);
    pid_t pid = 0;
    unsigned long long recordedStart = 0;
    std::string program;
    if (!(in >> pid >> recordedStart) || pid <= 1) {
        clear();
        return false;
    }
    in.ignore();
    std::getline(in, program);
    // A pid alone may have been reused since the record was written: only a process with
    // the recorded start time and program is ours to end.
    auto start = startTime(pid);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    bool same = start && *start == recordedStart && !ec &&
                std::filesystem::equivalent(exe, std::filesystem::path(program), ec) && !ec;
    if (!same) {
        clear();
        return false;
    }
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        auto now = startTime(pid);
        if (!now || *now != recordedStart) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto now = startTime(pid);
    if (now && *now == recordedStart) ::kill(pid, SIGKILL);
    clear();
    return true;
}

} // namespace openvpnhelper
