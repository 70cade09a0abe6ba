#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace alwayson {

// The kill switch as the helper reports it. Only the dictionary form crosses the
// link between the application and the helper.
class KillSwitchStatus {
public:
    enum class Case { pause, off, on, unknown };

    static KillSwitchStatus pause(double timeLeft) { return KillSwitchStatus(Case::pause, timeLeft); }
    static KillSwitchStatus off() { return KillSwitchStatus(Case::off, 0); }
    static KillSwitchStatus on() { return KillSwitchStatus(Case::on, 0); }
    static KillSwitchStatus unknown() { return KillSwitchStatus(Case::unknown, 0); }

    // Never fails: anything that is not one of the dictionary forms reads as unknown,
    // and a pause without a numeric "timeLeft" reads as a pause of 0 seconds.
    static KillSwitchStatus fromDictionary(const nlohmann::json& dictionary);

    Case kind() const { return kind_; }
    // Seconds left of a pause; 0 for the other cases.
    double timeLeft() const { return timeLeft_; }

    nlohmann::json dictionary() const;
    // "OFF", "ON", "UNKNOWN" or "PAUSE: 180.0".
    std::string description() const;

    friend bool operator==(const KillSwitchStatus&, const KillSwitchStatus&) = default;

private:
    KillSwitchStatus(Case kind, double timeLeft) : kind_(kind), timeLeft_(timeLeft) {}
    Case kind_;
    double timeLeft_;
};

// The shortest decimal text that reads back as the same double, always with a
// fractional part ("180.0", "12.5").
std::string shortestDecimal(double value);

} // namespace alwayson
