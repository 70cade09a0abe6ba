/*
 * Asks libcurl whether a text is a URL and keeps accepted texts in a small ring. The ring is
 * thread_local, so it needs no lock.
 */
#include "URLText.h"

#include <curl/curl.h>

#include <array>
#include <cstddef>

namespace clientapi {

namespace {
constexpr std::size_t kRemembered = 8;

struct Remembered {
    std::array<std::string, kRemembered> urls;
    std::size_t next = 0;
};

bool parses(const std::string& url) {
    CURLU* handle = curl_url();
    // Without a handle, as when curl cannot allocate one, the text counts as not parsed.
    if (!handle) return false;
    bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    curl_url_cleanup(handle);
    return ok;
}
} // namespace

bool urlParses(const std::string& url) {
    thread_local Remembered remembered;
    // Unused slots of the ring hold empty strings, so an empty url would match one of them below
    // and pass without being parsed.
    if (url.empty()) return parses(url);
    for (const auto& known : remembered.urls) {
        if (known == url) return true;
    }
    if (!parses(url)) return false;
    remembered.urls[remembered.next] = url;
    // The index runs from 0 to 7 and back to 0, so the ninth accepted text replaces the first.
    remembered.next = (remembered.next + 1) % kRemembered;
    return true;
}

} // namespace clientapi
