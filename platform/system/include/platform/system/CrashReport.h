#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One crash as the crash reporter's signal handler wrote it to disk, and as it is sent.
// The file is plain text, one item a line:
//   velmora-crash-report 1
//   signal <number>          address <hex>          version <text>          thread <number>
//   frame <hex>              (the stack, innermost first, at most maxFrames)
//   map <a /proc/self/maps line that holds a frame>
//   end
// A file without the last line was cut short (the process died while writing) and is not
// a report. What is sent holds the signal, the fault address, the program's version, the
// thread id and each frame as its address, module name (no folder) and offset in the
// module: nothing of the member, the session or the machine.
struct CrashReport {
    static constexpr const char* header = "velmora-crash-report 1";
    static constexpr int maxFrames = 64;
    static constexpr int maxMaps = 128;
    static constexpr std::size_t maxFileBytes = 64 * 1024;

    struct Frame {
        std::uint64_t address = 0;
        std::string module;         // the file name of the mapping, "" when none holds it
        std::uint64_t offset = 0;   // within the module's file (the address when no module)
    };

    int signal = 0;
    std::uint64_t faultAddress = 0;
    std::string version;
    long threadId = 0;
    std::vector<Frame> frames;

    // The report in the file's text; nothing when it is incomplete, too large or malformed.
    static std::optional<CrashReport> parse(const std::string& text);
    // The body sent to the crash-reporting service (JSON).
    std::string json() const;
    // "SIGSEGV" and so on; "" for another signal.
    static std::string signalName(int signal);
};

} // namespace platform
