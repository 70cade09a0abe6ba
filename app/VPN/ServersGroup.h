#pragma once

#include "Models/Server.h"

#include <cstdint>
#include <vector>

namespace velmora {

// The servers of one 100-km distance bucket.
struct ServersGroup {
    std::vector<Server> servers;
    int64_t distance = 0;
};

} // namespace velmora
