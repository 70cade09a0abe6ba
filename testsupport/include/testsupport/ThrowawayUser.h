#pragma once

#include "testsupport/ThrowawayAccount.h"

namespace labsupport {

// A system user with its own group, made for one test and removed afterwards (as root).
// No home folder, no login shell.
class ThrowawayUser : public ThrowawayAccount {
public:
    ThrowawayUser() : ThrowawayAccount(Kind::user) {}

    uid_t uid() const { return accountUid(); }
};

} // namespace labsupport
