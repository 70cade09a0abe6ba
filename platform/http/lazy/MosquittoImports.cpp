// The tray program's entry points into libmosquitto.so.1: each opens the library the first
// time it is called (LazyLibrary.h). Written by scripts/lazy-imports.py; the prototypes are the
// installed headers', so the compiler checks each definition against the library's declaration.

#include <mosquitto.h>

#include "LazyImports.h"

extern "C" {

// Only starts the connection. The broker's answer arrives later through the connect callback,
// while the network loop is being run.
int mosquitto_connect_async(struct mosquitto* a0, const char* a1, int a2, int a3) {
    return platform::lazy::mosquitto().function<&mosquitto_connect_async>("mosquitto_connect_async")(a0, a1, a2, a3);
}

// The callback's void* is the pointer given to mosquitto_new as a2, and its int is the connection
// result, 0 for success.
void mosquitto_connect_callback_set(struct mosquitto* a0, void (*a1) (struct mosquitto *, void *, int)) {
    return platform::lazy::mosquitto().function<&mosquitto_connect_callback_set>("mosquitto_connect_callback_set")(a0, a1);
}

void mosquitto_destroy(struct mosquitto* a0) {
    return platform::lazy::mosquitto().function<&mosquitto_destroy>("mosquitto_destroy")(a0);
}

int mosquitto_disconnect(struct mosquitto* a0) {
    return platform::lazy::mosquitto().function<&mosquitto_disconnect>("mosquitto_disconnect")(a0);
}

// The callback's int is 0 when the client itself asked to disconnect, and another value when the
// connection was lost.
void mosquitto_disconnect_callback_set(struct mosquitto* a0, void (*a1) (struct mosquitto *, void *, int)) {
    return platform::lazy::mosquitto().function<&mosquitto_disconnect_callback_set>("mosquitto_disconnect_callback_set")(a0, a1);
}

int mosquitto_int_option(struct mosquitto* a0, enum mosq_opt_t a1, int a2) {
    return platform::lazy::mosquitto().function<&mosquitto_int_option>("mosquitto_int_option")(a0, a1, a2);
}

// Has to run before the other libmosquitto functions are used.
int mosquitto_lib_init() {
    return platform::lazy::mosquitto().function<&mosquitto_lib_init>("mosquitto_lib_init")();
}

void mosquitto_log_callback_set(struct mosquitto* a0, void (*a1) (struct mosquitto *, void *, int, const char *)) {
    return platform::lazy::mosquitto().function<&mosquitto_log_callback_set>("mosquitto_log_callback_set")(a0, a1);
}

// Does one round of network work, waiting up to a1 milliseconds for activity. Callbacks run from
// inside this call, on the caller's thread.
int mosquitto_loop(struct mosquitto* a0, int a1, int a2) {
    return platform::lazy::mosquitto().function<&mosquitto_loop>("mosquitto_loop")(a0, a1, a2);
}

// The library frees the message when the callback returns, so a handler must copy the topic and
// payload it wants to keep.
void mosquitto_message_callback_set(struct mosquitto* a0, void (*a1) (struct mosquitto *, void *, const struct mosquitto_message *)) {
    return platform::lazy::mosquitto().function<&mosquitto_message_callback_set>("mosquitto_message_callback_set")(a0, a1);
}

// A null id a0 asks the library to generate one, which it accepts only with a clean session (a1
// true).
struct mosquitto* mosquitto_new(const char* a0, bool a1, void* a2) {
    return platform::lazy::mosquitto().function<&mosquitto_new>("mosquitto_new")(a0, a1, a2);
}

// a3 is the length in bytes of the payload a4. Success means the message was accepted for sending,
// not that it was delivered; a1, if not null, receives the id that identifies it later.
int mosquitto_publish(struct mosquitto* a0, int* a1, const char* a2, int a3, const void* a4, int a5, bool a6) {
    return platform::lazy::mosquitto().function<&mosquitto_publish>("mosquitto_publish")(a0, a1, a2, a3, a4, a5, a6);
}

// Gives -1 while there is no connection. A reconnect can bring another descriptor, so a caller
// polling it must ask again.
int mosquitto_socket(struct mosquitto* a0) {
    return platform::lazy::mosquitto().function<&mosquitto_socket>("mosquitto_socket")(a0);
}

const char* mosquitto_strerror(int a0) {
    return platform::lazy::mosquitto().function<&mosquitto_strerror>("mosquitto_strerror")(a0);
}

void mosquitto_subscribe_callback_set(struct mosquitto* a0, void (*a1) (struct mosquitto *, void *, int, int, const int *)) {
    return platform::lazy::mosquitto().function<&mosquitto_subscribe_callback_set>("mosquitto_subscribe_callback_set")(a0, a1);
}

// a2 counts the topic patterns in a3, which all share the QoS a4.
int mosquitto_subscribe_multiple(struct mosquitto* a0, int* a1, int a2, char *const *const a3, int a4, int a5, const mosquitto_property* a6) {
    return platform::lazy::mosquitto().function<&mosquitto_subscribe_multiple>("mosquitto_subscribe_multiple")(a0, a1, a2, a3, a4, a5, a6);
}

// Tells the library that several threads use the client although its own loop thread was not
// started.
int mosquitto_threaded_set(struct mosquitto* a0, bool a1) {
    return platform::lazy::mosquitto().function<&mosquitto_threaded_set>("mosquitto_threaded_set")(a0, a1);
}

void mosquitto_unsubscribe_callback_set(struct mosquitto* a0, void (*a1) (struct mosquitto *, void *, int)) {
    return platform::lazy::mosquitto().function<&mosquitto_unsubscribe_callback_set>("mosquitto_unsubscribe_callback_set")(a0, a1);
}

int mosquitto_unsubscribe_multiple(struct mosquitto* a0, int* a1, int a2, char *const *const a3, const mosquitto_property* a4) {
    return platform::lazy::mosquitto().function<&mosquitto_unsubscribe_multiple>("mosquitto_unsubscribe_multiple")(a0, a1, a2, a3, a4);
}

// The credentials go out with the connect request, so set them before mosquitto_connect_async.
int mosquitto_username_pw_set(struct mosquitto* a0, const char* a1, const char* a2) {
    return platform::lazy::mosquitto().function<&mosquitto_username_pw_set>("mosquitto_username_pw_set")(a0, a1, a2);
}

int mosquitto_void_option(struct mosquitto* a0, enum mosq_opt_t a1, void* a2) {
    return platform::lazy::mosquitto().function<&mosquitto_void_option>("mosquitto_void_option")(a0, a1, a2);
}

// Tells a caller that polls mosquitto_socket itself whether to wait for writability too; without
// that, outgoing data could sit until the next read event.
bool mosquitto_want_write(struct mosquitto* a0) {
    return platform::lazy::mosquitto().function<&mosquitto_want_write>("mosquitto_want_write")(a0);
}

} // extern "C"
