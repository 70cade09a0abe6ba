#include "LocalDatabase/Models/RLMKillSwitchCoolDownPeriod.h"

#include "LocalDatabase/StoredDate.h"

namespace velmora {

int64_t RLMKillSwitchCoolDownPeriod::add(DatabaseConnection& connection) const {
    auto& insert =
        connection.prepare("INSERT INTO \"RLMKillSwitchCoolDownPeriod\" (\"pauseCount\", \"timestamp\") VALUES (?, ?)");
    insert.bind(1, pauseCount).bind(2, storeddate::toStored(timestamp));
    insert.run();
    return connection.lastInsertRowId();
}

std::optional<RLMKillSwitchCoolDownPeriod> RLMKillSwitchCoolDownPeriod::find(DatabaseConnection& connection,
                                                                             int64_t rowid) {
    auto& select =
        connection.prepare("SELECT \"pauseCount\", \"timestamp\" FROM \"RLMKillSwitchCoolDownPeriod\" WHERE rowid = ?");
    select.bind(1, rowid);
    std::optional<RLMKillSwitchCoolDownPeriod> period;
    if (select.step()) {
        period.emplace();
        period->pauseCount = select.int64(0);
        period->timestamp = storeddate::fromStored(select.optionalInt64(1));
    }
    select.reset();
    return period;
}

} // namespace velmora
