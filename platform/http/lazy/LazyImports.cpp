/*
 * Keeps one shared LazyLibrary per soname in a function-local static, which C++ constructs once
 * even under concurrent first calls.
 */
#include "LazyImports.h"

namespace platform::lazy {

LazyLibrary& curl() {
    static LazyLibrary library("libcurl.so.4");
    return library;
}

LazyLibrary& openssl() {
    static LazyLibrary library("libssl.so.3");
    return library;
}

LazyLibrary& mosquitto() {
    static LazyLibrary library("libmosquitto.so.1");
    return library;
}

} // namespace platform::lazy
