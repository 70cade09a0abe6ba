/*
 * Holds the version string that the VELMORA_VERSION macro supplies at compile time.
 */
#include "platform/base/BundleInfo.h"

namespace platform {

const char* const BundleInfo::shortVersion = VELMORA_VERSION;

} // namespace platform
