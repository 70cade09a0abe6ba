#include "platform/base/LazyLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

[[noreturn]] void fail(const char* what, const char* name) {
    const char* reason = ::dlerror();
    std::fprintf(stderr, "%s %s: %s\n", what, name, reason ? reason : "not found");
    std::abort();
}

} // namespace

void* LazyLibrary::symbol(const char* name) {
    std::call_once(opened_, [this] {
        // Never closed: the functions found in it stay in use until the program ends.
        handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) fail("cannot open shared library", soname_);
    });
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (!address) fail("undefined symbol", name);
    return address;
}

} // namespace platform
