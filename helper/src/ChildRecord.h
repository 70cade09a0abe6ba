#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace openvpnhelper {

// The helper's own record of the OpenVPN process it started (pid, the kernel's start
// time of that process and its program), kept in the root-only runtime folder. At
// start-up a leftover of an earlier run is found through this record alone and ended;
// a pid that now belongs to another process is left alone.
class ChildRecord {
public:
    explicit ChildRecord(std::filesystem::path file) : file_(std::move(file)) {}

    void write(pid_t pid, const std::filesystem::path& program) const;
    void clear() const;
    // Ends the recorded process when it is still the one recorded; true when one was ended.
    bool endLeftover() const;

    // The start time of a process (field 22 of /proc/<pid>/stat), if it exists.
    static std::optional<unsigned long long> startTime(pid_t pid);

private:
    std::filesystem::path file_;
};

} // namespace openvpnhelper
