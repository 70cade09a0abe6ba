#pragma once

#include <cstddef>
#include <thread>
#include <utility>

namespace platform {

// An alternate signal stack for the calling thread while the object lives. The crash
// reporter's handler asks for one (SA_ONSTACK): when a thread overflows its own stack, the
// kernel can only run the handler on such a stack; without it the process dies with no
// report. Each thread needs its own, so every thread the program starts makes one first
// (SignalStack::thread). A thread that already has one (a sanitizer's runtime gives each
// thread its own) keeps it, and the object does nothing.
class SignalStack {
public:
    SignalStack();
    // Takes the stack away again before freeing it, so no signal can land on freed memory.
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

    // Whether this object put its stack in place.
    bool installed() const { return memory_ != nullptr; }

    // Room for the crash handler: its frame list, a read buffer and the unwinder's frames.
    static std::size_t size();

    // A thread that runs the body with a stack of its own for signals in place.
    template <typename F>
    static std::thread thread(F&& body) {
        return std::thread([body = std::forward<F>(body)]() mutable {
            SignalStack stack;
            body();
        });
    }

private:
    void* memory_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
