// The tray program's entry points into libcurl.so.4: each opens the library the first
// time it is called (LazyLibrary.h). Written by scripts/lazy-imports.py; the prototypes are the
// installed headers', so the compiler checks each definition against the library's declaration.

#include <curl/curl.h>

#include "LazyImports.h"

extern "C" {

// The template argument is the address of this very definition and supplies its type, while the
// string names the symbol to look up, so both must name the same function. Returning a void
// expression is legal C++, which lets void entry points keep the same form.
void curl_easy_cleanup(CURL* a0) {
    return platform::lazy::curl().function<&curl_easy_cleanup>("curl_easy_cleanup")(a0);
}

// The copy takes over the options of a0 but not its connections, and needs a curl_easy_cleanup of
// its own.
CURL* curl_easy_duphandle(CURL* a0) {
    return platform::lazy::curl().function<&curl_easy_duphandle>("curl_easy_duphandle")(a0);
}

CURL* curl_easy_init() {
    return platform::lazy::curl().function<&curl_easy_init>("curl_easy_init")();
}

CURLcode curl_easy_perform(CURL* a0) {
    return platform::lazy::curl().function<&curl_easy_perform>("curl_easy_perform")(a0);
}

const char* curl_easy_strerror(CURLcode a0) {
    return platform::lazy::curl().function<&curl_easy_strerror>("curl_easy_strerror")(a0);
}

// Strings handed out by curl_url_get come back here, so that libcurl's own allocator releases
// them.
void curl_free(void* a0) {
    return platform::lazy::curl().function<&curl_free>("curl_free")(a0);
}

CURLcode curl_global_init(long int a0) {
    return platform::lazy::curl().function<&curl_global_init>("curl_global_init")(a0);
}

CURLMcode curl_multi_add_handle(CURLM* a0, CURL* a1) {
    return platform::lazy::curl().function<&curl_multi_add_handle>("curl_multi_add_handle")(a0, a1);
}

CURLMcode curl_multi_assign(CURLM* a0, curl_socket_t a1, void* a2) {
    return platform::lazy::curl().function<&curl_multi_assign>("curl_multi_assign")(a0, a1, a2);
}

// Easy handles still belong to their creator: take them out with curl_multi_remove_handle first,
// and clean them up separately.
CURLMcode curl_multi_cleanup(CURLM* a0) {
    return platform::lazy::curl().function<&curl_multi_cleanup>("curl_multi_cleanup")(a0);
}

// Returns null once the queue is empty. The message belongs to the multi handle, so its contents
// must be copied before that transfer is removed.
CURLMsg* curl_multi_info_read(CURLM* a0, int* a1) {
    return platform::lazy::curl().function<&curl_multi_info_read>("curl_multi_info_read")(a0, a1);
}

CURLM* curl_multi_init() {
    return platform::lazy::curl().function<&curl_multi_init>("curl_multi_init")();
}

CURLMcode curl_multi_remove_handle(CURLM* a0, CURL* a1) {
    return platform::lazy::curl().function<&curl_multi_remove_handle>("curl_multi_remove_handle")(a0, a1);
}

CURLMcode curl_multi_socket_action(CURLM* a0, curl_socket_t a1, int a2, int* a3) {
    return platform::lazy::curl().function<&curl_multi_socket_action>("curl_multi_socket_action")(a0, a1, a2, a3);
}

// Writes -1 through a1 when no timer is wanted, and 0 when curl_multi_socket_action is due at
// once.
CURLMcode curl_multi_timeout(CURLM* a0, long int* a1) {
    return platform::lazy::curl().function<&curl_multi_timeout>("curl_multi_timeout")(a0, a1);
}

// Null means failure and leaves the list a0 intact, so keep the old head until the result has been
// checked.
struct curl_slist* curl_slist_append(struct curl_slist* a0, const char* a1) {
    return platform::lazy::curl().function<&curl_slist_append>("curl_slist_append")(a0, a1);
}

void curl_slist_free_all(struct curl_slist* a0) {
    return platform::lazy::curl().function<&curl_slist_free_all>("curl_slist_free_all")(a0);
}

CURLU* curl_url() {
    return platform::lazy::curl().function<&curl_url>("curl_url")();
}

void curl_url_cleanup(CURLU* a0) {
    return platform::lazy::curl().function<&curl_url_cleanup>("curl_url_cleanup")(a0);
}

CURLUcode curl_url_get(CURLU* a0, CURLUPart a1, char** a2, unsigned int a3) {
    return platform::lazy::curl().function<&curl_url_get>("curl_url_get")(a0, a1, a2, a3);
}

CURLUcode curl_url_set(CURLU* a0, CURLUPart a1, const char* a2, unsigned int a3) {
    return platform::lazy::curl().function<&curl_url_set>("curl_url_set")(a0, a1, a2, a3);
}

} // extern "C"
