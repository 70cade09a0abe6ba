#pragma once

#include "Sync/DataUpdateStamp.h"

#include "ClientAPISDK/Response.h"

#include "platform/concurrency/Clock.h"

#include <optional>

namespace velmora {

// What one fetch brought: the server's "Date" and "Expires" and the decoded body.
template <typename Data>
struct DataUpdateOutcome {
    std::optional<platform::WallTime> date;
    std::optional<platform::WallTime> expiresAt;
    std::optional<Data> data;

    // No response gives three absent members.
    static DataUpdateOutcome from(const std::optional<clientapi::Response<Data>>& response) {
        DataUpdateOutcome outcome;
        if (!response) return outcome;
        outcome.date = DataUpdateStamp::headerDate(*response, "Date");
        outcome.expiresAt = DataUpdateStamp::headerDate(*response, "Expires");
        outcome.data = response->data;
        return outcome;
    }
};

} // namespace velmora
