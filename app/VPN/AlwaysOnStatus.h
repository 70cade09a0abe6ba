#pragma once

#include <string>

namespace velmora {

// The kill switch as the always-on banner shows it.
class AlwaysOnStatus {
public:
    // notPermitted: the helper runs but this session may not reach it (the member joined
    // its group after logging in); it stays so until the next session.
    enum class Case { on, paused, cooldown, off, unknown, notPermitted };

    // enforced: the organization mandates always-on, so the banner offers no way out.
    static AlwaysOnStatus on(bool enforced) { return AlwaysOnStatus(Case::on, enforced, 0); }
    static AlwaysOnStatus paused(double timeLeft) { return AlwaysOnStatus(Case::paused, false, timeLeft); }
    // On, and a new pause is not allowed for timeLeft more seconds.
    static AlwaysOnStatus cooldown(double timeLeft) { return AlwaysOnStatus(Case::cooldown, false, timeLeft); }
    static AlwaysOnStatus off() { return AlwaysOnStatus(Case::off, false, 0); }
    static AlwaysOnStatus unknown() { return AlwaysOnStatus(Case::unknown, false, 0); }
    static AlwaysOnStatus notPermitted() { return AlwaysOnStatus(Case::notPermitted, false, 0); }

    Case kind() const { return kind_; }
    bool enforced() const { return enforced_; }
    double timeLeft() const { return timeLeft_; }

    friend bool operator==(const AlwaysOnStatus&, const AlwaysOnStatus&) = default;

private:
    AlwaysOnStatus(Case kind, bool enforced, double timeLeft) : kind_(kind), enforced_(enforced), timeLeft_(timeLeft) {}
    Case kind_;
    bool enforced_;
    double timeLeft_;
};

} // namespace velmora
