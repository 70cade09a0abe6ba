#pragma once

#include <sys/types.h>

#include <string>

namespace labsupport {

// A system account made for one test and removed afterwards (as root), under a name no
// other test's account has: a group with no members, or a user with a group of its own, no
// home folder and no login shell. ThrowawayGroup and ThrowawayUser are the two kinds.
class ThrowawayAccount {
public:
    enum class Kind { group, user };

    explicit ThrowawayAccount(Kind kind);
    ~ThrowawayAccount();
    ThrowawayAccount(const ThrowawayAccount&) = delete;
    ThrowawayAccount& operator=(const ThrowawayAccount&) = delete;

    const std::string& name() const { return name_; }
    // The group's id; a user's own group.
    gid_t gid() const { return gid_; }

protected:
    // A user's id (none for a group).
    uid_t accountUid() const { return uid_; }

private:
    Kind kind_;
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

} // namespace labsupport
