#pragma once

#include <chrono>

namespace testsupport {

// How much longer a wait for another program or thread may take in this build. Under the
// ThreadSanitizer every instrumented program (the daemons and tools the labs start among
// them) runs several times slower than usual, so a limit that fits the other builds would
// end a wait for an event that is still coming. A limit only bounds a failing wait: a wait
// that succeeds takes as long as its event does, in every build.
class SanitizerPace {
public:
#if defined(__SANITIZE_THREAD__)
    static constexpr int factor = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    static constexpr int factor = 3;
#else
    static constexpr int factor = 1;
#endif
#else
    static constexpr int factor = 1;
#endif

    template <typename Rep, typename Period>
    static constexpr std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> limit) {
        return limit * factor;
    }
};

} // namespace testsupport
