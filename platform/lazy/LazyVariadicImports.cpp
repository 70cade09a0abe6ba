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

extern "C" {

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    const CURLcode result = forwardOption<&curl_easy_setopt>("curl_easy_setopt", handle, option, arguments);
    va_end(arguments);
    return result;
}

CURLMcode curl_multi_setopt(CURLM* handle, CURLMoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    const CURLMcode result = forwardOption<&curl_multi_setopt>("curl_multi_setopt", handle, option, arguments);
    va_end(arguments);
    return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    void* result = va_arg(arguments, void*);
    va_end(arguments);
    return platform::lazy::curl().function<&curl_easy_getinfo>("curl_easy_getinfo")(handle, info, result);
}

} // extern "C"
