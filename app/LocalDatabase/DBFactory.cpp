#include "LocalDatabase/DBFactory.h"

namespace velmora {

std::shared_ptr<LocalDatabase> DBFactory::database() {
    static const std::shared_ptr<LocalDatabase> database = std::make_shared<LocalDatabase>();
    return database;
}

} // namespace velmora
