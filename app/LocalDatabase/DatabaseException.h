#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

enum class DatabaseError {
    cannotOpen,       // the file or its folder cannot be opened or created
    damaged,          // the file is not a database, or its pages are malformed
    newerSchema,      // the file was written by a newer schema than this program knows
    migrationFailed,  // an older file could not be brought to the current schema
    constraint,       // a write broke a rule of the schema (a primary key already taken)
    busy,             // another connection held the file for too long
    statementFailed,  // any other failure of a statement
    nestedWrite,      // a write step asked for another write
};

// Every failure of the local database; the text is SQLite's own description.
class DatabaseException : public std::runtime_error {
public:
    DatabaseException(DatabaseError code, const std::string& description)
        : std::runtime_error(description), code_(code) {}
    DatabaseError code() const { return code_; }

private:
    DatabaseError code_;
};

} // namespace velmora
