#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "LocalDatabase/Predicate.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// What every storage needs of the database: a connection for reads on the calling
// thread, one serialized write transaction at a time, and filtered reads of a class.
class Database {
public:
    using WriteBlock = std::function<void(DatabaseConnection*)>;

    virtual ~Database() = default;

    // A connection for the calling thread inside a read transaction that lasts as long
    // as the returned pointer: every read through it sees one consistent state.
    virtual std::shared_ptr<DatabaseConnection> connection() = 0;
    // Runs the block in one write transaction and waits for it. True when it committed;
    // a failure is logged, rolled back, and leaves the file as it was.
    virtual bool write(const WriteBlock& block) = 0;

    // The stored objects of a model class that match the predicate, in stored order.
    template <typename Model>
    std::vector<Model> objects(const Predicate& predicate) {
        auto conn = connection();
        return Model::objects(*conn, predicate);
    }
};

} // namespace velmora
