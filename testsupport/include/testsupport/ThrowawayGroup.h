#pragma once

#include "testsupport/ThrowawayAccount.h"

namespace labsupport {

// A system group with no members, made for one test and removed afterwards (as root): the
// stand-in of a group the packages create, such as the application program's own.
class ThrowawayGroup : public ThrowawayAccount {
public:
    ThrowawayGroup() : ThrowawayAccount(Kind::group) {}
};

} // namespace labsupport
