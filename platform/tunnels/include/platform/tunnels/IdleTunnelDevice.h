#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// A tunnel device that a program started ahead of its tunnel has already made (charon's
// ipsec0 with userspace ESP, the primed provider's wireguard-go device), set aside until a
// connect takes it: down, and under a name that tells no one of a tunnel ("velmora-idle<N>",
// N its interface index), so that status bars and `ip link` show no VPN link while nothing is
// connected. restore() gives it its own name back, which the program that made it knows it by
// (charon and wireguard-go find their device by name), and brings it up when asked.
//
// Moving the device into a namespace of its own would hide it altogether, but each move
// waits for the kernel's network-wide grace period (20-50 ms measured on a busy machine),
// which a connect cannot afford; a rename and a flag change take a fraction of a millisecond.
class IdleTunnelDevice {
public:
    // The tunnel device the process holds open (its /dev/net/tun descriptor), by name; none
    // when it holds none or its descriptors cannot be read.
    static std::optional<std::string> heldBy(pid_t pid);
    // What a device of that interface index is called while idle.
    static std::string idleName(int index);

    // Takes the device down and gives it its idle name; none (the device left as it was) when
    // there is no such device or the kernel refused.
    static std::optional<IdleTunnelDevice> setAside(const std::string& name);

    // Its own name back, and up when asked; false (and its state unknown) when the kernel
    // refused. Does nothing a second time.
    bool restore(bool up);

    const std::string& name() const { return name_; }
    int index() const { return index_; }
    bool restored() const { return restored_; }

private:
    IdleTunnelDevice(int index, std::string name) : index_(index), name_(std::move(name)) {}

    int index_ = 0;
    std::string name_;
    bool restored_ = false;
};

} // namespace platform
