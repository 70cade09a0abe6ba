#include "Core/NotificationNames.h"

namespace velmora::NotificationName {

const std::vector<std::string>& all() {
#define VELMORA_LIST_NOTIFICATION_NAME(name) std::string(name),
    static const std::vector<std::string> names{VELMORA_NOTIFICATION_NAMES(VELMORA_LIST_NOTIFICATION_NAME)};
#undef VELMORA_LIST_NOTIFICATION_NAME
    return names;
}

} // namespace velmora::NotificationName
