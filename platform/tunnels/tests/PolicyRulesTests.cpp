#include "tunnels/src/PolicyRules.h"

#include "testsupport/Command.h"
#include "testsupport/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using platform::PolicyRules;

namespace {

std::string rules(const testsupport::NetworkNamespace& ns, const char* family) {
    return testsupport::Command::run({"ip", "-n", ns.name(), family, "rule", "show"}).output;
}

} // namespace

// Rules made and taken away over rtnetlink read as `ip rule` shows them, in the namespace
// named and nowhere else; the kernel's answers (there already, no such rule) come back as
// they are, and taking away by table alone takes the rules to that table one by one.
TEST(PolicyRulesTest, RulesComeAndGoInTheNamedNamespaceAsIpShowsThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (a network namespace)";
    testsupport::NetworkNamespace ns("prl");
    const PolicyRules inside(ns.name());
    const PolicyRules::Rule alice{AF_INET, 2207, 220, 4242};
    const PolicyRules::Rule alice6{AF_INET6, 2207, 220, 4242};
    const std::string shown = "220:\tfrom all uidrange 4242-4242 lookup 2207";

    ASSERT_EQ(inside.add(alice), 0);
    EXPECT_NE(rules(ns, "-4").find(shown), std::string::npos) << rules(ns, "-4");
    EXPECT_EQ(rules(ns, "-6").find("2207"), std::string::npos) << rules(ns, "-6");
    EXPECT_EQ(testsupport::Command::run({"ip", "-4", "rule", "show"}).output.find("lookup 2207"), std::string::npos)
        << "made outside the namespace";
    EXPECT_EQ(inside.add(alice), EEXIST);
    ASSERT_EQ(inside.add(alice6), 0);
    EXPECT_NE(rules(ns, "-6").find(shown), std::string::npos) << rules(ns, "-6");

    EXPECT_EQ(inside.remove(alice), 0);
    EXPECT_EQ(rules(ns, "-4").find("2207"), std::string::npos) << rules(ns, "-4");
    EXPECT_EQ(inside.remove(alice), ENOENT);
    EXPECT_NE(rules(ns, "-6").find(shown), std::string::npos) << "the IPv6 rule is another";

    // By table alone: two rules to it, one per removal, then none.
    ASSERT_EQ(inside.add({AF_INET, 2207, 221, 4243}), 0);
    ASSERT_EQ(inside.add({AF_INET, 2207, 222, std::nullopt}), 0);
    const PolicyRules::Rule anyTo2207{AF_INET, 2207, std::nullopt, std::nullopt};
    EXPECT_EQ(inside.remove(anyTo2207), 0);
    EXPECT_EQ(inside.remove(anyTo2207), 0);
    EXPECT_EQ(inside.remove(anyTo2207), ENOENT);
    EXPECT_EQ(rules(ns, "-4").find("2207"), std::string::npos) << rules(ns, "-4");

    EXPECT_EQ(PolicyRules(std::string("velmora-no-such-namespace")).add(alice), ENOENT);
}
