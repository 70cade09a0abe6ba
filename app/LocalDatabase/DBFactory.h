#pragma once

#include "LocalDatabase/LocalDatabase.h"

#include <memory>

namespace velmora {

// The one database of the application, created on first use and kept until the end.
class DBFactory {
public:
    static std::shared_ptr<LocalDatabase> database();
};

} // namespace velmora
