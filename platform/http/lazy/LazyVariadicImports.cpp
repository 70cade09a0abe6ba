// libcurl's option setters and its information getter take one argument after the option whose
// type the option's number range names (as libcurl itself reads them): a long, a pointer (data
// or function), or a curl_off_t; a getter's is always a pointer.
#include <curl/curl.h>

#include <cstdarg>

#include "LazyImports.h"

namespace {

template <auto Real, typename Handle, typename Option>
auto forwardOption(const char* name, Handle handle, Option option, va_list arguments) {
    auto real = platform::lazy::curl().function<Real>(name);
    const auto number = static_cast<long>(option);
    if (number < CURLOPTTYPE_OBJECTPOINT) return real(handle, option, va_arg(arguments, long));
    if (number >= CURLOPTTYPE_OFF_T && number < CURLOPTTYPE_BLOB) {
        return real(handle, option, va_arg(arguments, curl_off_t));
    }
    return real(handle, option, va_arg(arguments, void*));
}

} // namespace

// An option setter: starts the argument list and hands it to forwardOption.
#define VELMORA_LAZY_OPTION_SETTER(Result, name, Handle, Option)                  \
    Result name(Handle handle, Option option, ...) {                              \
        va_list arguments;                                                        \
        va_start(arguments, option);                                              \
        const Result result = forwardOption<&name>(#name, handle, option, arguments); \
        va_end(arguments);                                                        \
        return result;                                                            \
    }

extern "C" {

VELMORA_LAZY_OPTION_SETTER(CURLcode, curl_easy_setopt, CURL*, CURLoption)
VELMORA_LAZY_OPTION_SETTER(CURLMcode, curl_multi_setopt, CURLM*, CURLMoption)

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    void* result = va_arg(arguments, void*);
    va_end(arguments);
    return platform::lazy::curl().function<&curl_easy_getinfo>("curl_easy_getinfo")(handle, info, result);
}

} // extern "C"
