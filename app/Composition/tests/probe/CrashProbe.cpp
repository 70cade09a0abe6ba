// The application's start as far as the crash reporter: the shared core factory with its
// default inputs (the home folder and the service address come from VELMORA_HOME and the
// local-service setting), and the application delegate's launch, which starts the reporter
// the factory made. Then, by the argument:
//   segv   writes through a bad pointer (fault address 0x10)
//   abort  calls abort()
//   overflow-serial, overflow-pool
//          overflows the stack of a serial queue's thread, or of a pool thread behind the
//          global queue, while the main thread waits
//   send   waits until the reports earlier runs left have had their answer (or 20 seconds),
//          prints how many are left and ends with 0
#include "Composition/CoreFactory.h"
#include "UI/App/Logic/AppDelegate.h"

#include "platform/concurrency/DispatchQueue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

int reportsLeft(const std::filesystem::path& folder) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".report") ++count;
    return count;
}

// Each call keeps a buffer the compiler cannot drop and adds after the inner call returns,
// so the calls neither fold into a loop nor end before the stack does.
int descend(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == std::numeric_limits<int>::max()) return frame[0];
    return descend(depth + 1) + frame[0];
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    velmora::CoreFactory::configureShared({});
    auto& factory = velmora::CoreFactory::shared();
    velmora::AppDelegate::Parts parts;
    parts.crashReporter = factory.crashReporter();
    parts.crashReporterAPIKey = factory.crashReporterAPIKey();
    auto delegate = std::make_shared<velmora::AppDelegate>(std::move(parts));
    delegate->applicationDidFinishLaunching();

    if (mode == "segv") {
        volatile int* bad = reinterpret_cast<int*>(0x10);
        *bad = 1;
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "overflow-serial" || mode == "overflow-pool") {
        auto queue = mode == "overflow-serial" ? platform::DispatchQueue::makeSerial("probe.overflow")
                                               : platform::DispatchQueue::global();
        queue->async([] { std::printf("%d\n", descend(0)); });
        // The overflow ends the process; this only bounds the wait should it not.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::fprintf(stderr, "no overflow\n");
        ::_exit(3);
    } else if (mode == "send") {
        const auto reporter = factory.crashReporter();
        const auto folder = reporter->options().reportsFolder;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (reporter->isSending() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::printf("left %d\n", reportsLeft(folder));
        std::fflush(stdout);
        // The app-wide objects live as long as the process, as in the program: no exit-time
        // leak check over them.
        ::_exit(0);
    }
    std::fprintf(stderr, "usage: crash_probe segv|abort|overflow-serial|overflow-pool|send\n");
    return 2;
}
