/*
 * Starts each non-null source with the same handler, going on after a success or failure; true
 * when at least one started.
 */
#include "platform/desktop/MergedSleepWakeSource.h"

namespace platform {

MergedSleepWakeSource::MergedSleepWakeSource(std::vector<std::shared_ptr<SleepWakeSource>> sources)
    : sources_(std::move(sources)) {}

bool MergedSleepWakeSource::start(Handler handler) {
    bool heard = false;
    for (const auto& source : sources_) {
        if (source && source->start(handler)) heard = true;
    }
    return heard;
}

} // namespace platform
