#pragma once

#include "LocalDatabase/DatabaseConnection.h"

#include <cstdint>

namespace platform {
class UserDefaults;
}

namespace velmora {

// Carries over what the schema change alone cannot, for a file of an older schema
// version; runs inside the opening transaction, after the tables have their new shape.
// `userDefaults` holds the settings very old versions kept outside the file (may be null).
void migrateDatabase(DatabaseConnection& connection, uint64_t oldSchemaVersion, platform::UserDefaults* userDefaults);

} // namespace velmora
