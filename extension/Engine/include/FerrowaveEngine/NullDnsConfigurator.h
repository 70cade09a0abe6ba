#pragma once

#include "FerrowaveEngine/DnsConfigurator.h"

namespace ferrowave::engine {

// Leaves the system's DNS as it is; remembers what it was asked, which tests read.
class NullDnsConfigurator final : public DnsConfigurator {
public:
    void apply(const Settings& settings) override {
        applied_ = settings;
        active_ = true;
    }
    void restore() override { active_ = false; }

    bool active() const { return active_; }
    const Settings& applied() const { return applied_; }

private:
    Settings applied_;
    bool active_ = false;
};

} // namespace ferrowave::engine
