#pragma once

#include "platform/desktop/SleepWakeSource.h"

#include <memory>
#include <vector>

namespace platform {

// Several sleep and wake sources heard as one: on Linux the machine's sleep comes from
// logind on the system bus and the screens' sleep from the session's screen saver on the
// session bus. Each source delivers on its own queue, as it would alone.
class MergedSleepWakeSource final : public SleepWakeSource {
public:
    explicit MergedSleepWakeSource(std::vector<std::shared_ptr<SleepWakeSource>> sources);

    // Starts every source; true when at least one will be heard.
    bool start(Handler handler) override;

private:
    std::vector<std::shared_ptr<SleepWakeSource>> sources_;
};

} // namespace platform
