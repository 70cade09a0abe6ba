#pragma once

#include "LocalDatabase/DatabaseConnection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// The tables of the current schema: one per model class, named after the class (the
// stored user keeps its historical name "RLMInternalUser"). A to-one link is a column
// holding the rowid of the linked row; the objects of a list carry their owner's rowid
// and their position; dates are nanoseconds since 1970; lists of texts and of shared (primary-keyed) objects are JSON
// arrays of texts. Stored order is rowid order.
class DatabaseSchema {
public:
    static constexpr int64_t version = 30;

    struct Column {
        std::string name;
        std::string declaration;  // type and constraints, as in CREATE TABLE
    };
    struct Table {
        std::string name;
        std::vector<Column> columns;
        std::vector<std::string> indexes;  // complete CREATE INDEX statements
    };

    static const std::vector<Table>& tables();

    // Creates every table and index of an empty file.
    static void create(DatabaseConnection& connection);
    // The changes the schema itself implies for an older file: missing tables, columns
    // (with their defaults) and indexes are added, columns that no class has any more
    // are dropped. Tables of classes that left the schema stay until a migration step
    // deletes them.
    static void update(DatabaseConnection& connection);
};

} // namespace velmora
