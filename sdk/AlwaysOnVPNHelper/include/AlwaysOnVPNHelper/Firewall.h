#pragma once

#include <string>
#include <vector>

namespace alwayson {

// What the helper service asks of the firewall. Both calls are synchronous and answer
// whether the rules are now as asked; a failed enable leaves the previous rules and
// files in force.
class Firewall {
public:
    virtual ~Firewall() = default;
    // Puts the kill-switch rules in force with the stored allowed addresses and the
    // current interface name.
    virtual bool enable() = 0;
    // Removes the rules and the files that keep them across restarts.
    virtual bool disable() = 0;
    // The name of the interface that carries the default route ("" without one).
    virtual void setInterfaceName(const std::string& name) = 0;
    // Every tunnel interface present, whether or not it carries the default route.
    virtual void setTunnelLinks(const std::vector<std::string>& names) { (void)names; }
    // Whether what enable (true) or disable (false) would put in force is in force now,
    // untouched since: asking again would change nothing. False when unsure.
    virtual bool isInForce(bool enabled) {
        (void)enabled;
        return false;
    }
};

} // namespace alwayson
