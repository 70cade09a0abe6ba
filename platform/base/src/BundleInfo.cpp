#include "platform/BundleInfo.h"

namespace platform {

const char* const BundleInfo::shortVersion = VELMORA_VERSION;

} // namespace platform
