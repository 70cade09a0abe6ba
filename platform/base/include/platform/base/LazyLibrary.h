#pragma once

#include <mutex>

namespace platform {

// A shared library opened the first time one of its functions is needed rather than when the
// program starts. The tray program reaches libcurl, OpenSSL and libmosquitto this way: together
// with what they bring in (GnuTLS, Kerberos, LDAP, ...) they cost about 6 MB and several
// milliseconds at every start, before the status item can show, while a start without a network
// uses none of them. A library or function that cannot be found ends the program with the
// loader's message, as a library missing at start would.
class LazyLibrary {
public:
    explicit LazyLibrary(const char* soname) : soname_(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The library's definition of the function declared as `Declared`, found once.
    template <auto Declared>
    decltype(Declared) function(const char* name) {
        static const auto found = reinterpret_cast<decltype(Declared)>(symbol(name));
        return found;
    }

    // The address of `name` in the library (or in a library it depends on).
    void* symbol(const char* name);

private:
    const char* soname_;
    std::once_flag opened_;
    void* handle_ = nullptr;
};

} // namespace platform
