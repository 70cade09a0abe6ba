#include "platform/tunnels/NETunnelSlots.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using platform::NETunnelSlots;

TEST(NETunnelSlots, EachTunnelGetsItsOwnNamesTableAndPrioritiesUntilItsLastLeaseGoes) {
    NETunnelSlots slots(3);
    auto first = slots.acquire();
    auto second = slots.acquire();
    auto third = slots.acquire();
    ASSERT_TRUE(first && second && third);
    EXPECT_FALSE(slots.acquire()) << "every slot is taken";
    EXPECT_EQ(slots.inUse(), 3u);

    // Nothing of one slot is another's: names, tables and the three priorities each.
    std::set<std::string> names;
    std::set<unsigned> tables;
    std::set<unsigned> priorities;
    for (const auto& slot : {first, second, third}) {
        names.insert(slot->interfaceName());
        tables.insert(slot->routingTable());
        for (unsigned i = 0; i < NETunnelSlots::rulePrioritiesPerSlot; ++i) priorities.insert(slot->rulePriority() + i);
    }
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(tables.size(), 3u);
    EXPECT_EQ(priorities.size(), 3u * NETunnelSlots::rulePrioritiesPerSlot);
    EXPECT_EQ(second->interfaceName(), "ferrowave1");
    EXPECT_EQ(second->routingTable(), 51821u);
    EXPECT_EQ(second->rulePriority(), 5203u);

    // A slot is free again only when its last holder lets go; the lowest free one is given.
    auto copy = second;
    second.reset();
    EXPECT_FALSE(slots.acquire());
    copy.reset();
    auto again = slots.acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->index, 1u);
    // A lease may outlive the pool that gave it.
    auto pool = std::make_unique<NETunnelSlots>(1);
    auto kept = pool->acquire();
    pool.reset();
    kept.reset();
}

TEST(NETunnelSlots, ParsesOnlyASlotNumberWithinTheCapacity) {
    struct Case {
        const char* text;
        bool valid;
    };
    const std::vector<Case> cases{{"0", true},     {"127", true}, {"128", false}, {"-1", false}, {"", false},
                                  {"3x", false},   {" 3", false}, {"99999999999", false}};
    for (const auto& c : cases) {
        const auto slot = NETunnelSlots::parse(c.text);
        EXPECT_EQ(slot.has_value(), c.valid) << c.text;
        if (slot) {
            EXPECT_EQ(std::to_string(slot->index), c.text);
        }
    }
}
