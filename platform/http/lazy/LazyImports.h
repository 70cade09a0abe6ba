#pragma once

#include "platform/base/LazyLibrary.h"

// The libraries the tray program opens on first use (see LazyLibrary.h).
namespace platform::lazy {

LazyLibrary& curl();
// libssl; its dependency libcrypto is found through it.
LazyLibrary& openssl();
LazyLibrary& mosquitto();

} // namespace platform::lazy
