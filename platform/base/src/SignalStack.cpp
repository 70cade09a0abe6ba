#include "platform/base/SignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

std::size_t SignalStack::size() {
    std::size_t wanted = 64 * 1024;
#ifdef _SC_SIGSTKSZ
    // What the kernel needs for the signal frame itself grows with the CPU's register set.
    const long least = ::sysconf(_SC_SIGSTKSZ);
    if (least > 0) wanted = std::max(wanted, static_cast<std::size_t>(least) * 4);
#endif
    return wanted;
}

SignalStack::SignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    const std::size_t length = size();
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = length;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, length);
        return;
    }
    memory_ = memory;
    size_ = length;
}

SignalStack::~SignalStack() {
    if (!memory_) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0) return;
    // Replaced since: whoever replaced it may hand ours back later, so it stays mapped.
    if (current.ss_sp != memory_) return;
    if (!(current.ss_flags & SS_DISABLE)) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        if (::sigaltstack(&off, nullptr) != 0) return;  // running on it: leaving it mapped is the safe choice
    }
    ::munmap(memory_, size_);
}

} // namespace platform
