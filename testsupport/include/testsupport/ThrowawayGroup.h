#pragma once

#include <sys/types.h>

#include <string>

namespace labsupport {

// A system group with no members, made for one test and removed afterwards (as root): the
// stand-in of a group the packages create, such as the application program's own.
class ThrowawayGroup {
public:
    ThrowawayGroup();
    ~ThrowawayGroup();
    ThrowawayGroup(const ThrowawayGroup&) = delete;
    ThrowawayGroup& operator=(const ThrowawayGroup&) = delete;

    const std::string& name() const { return name_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    gid_t gid_ = 0;
};

} // namespace labsupport
