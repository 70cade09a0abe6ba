#include "platform/system/CodeSignValidator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace platform;

// The peer's credentials as the kernel took them at connect decide, and only the effective
// group among them: the program's group in the supplementary list, the program's group as
// the user's id, or root without it, are all not the program.
TEST(CodeSignValidator, ServesOnlyTheProgramsEffectiveGroup) {
    constexpr gid_t programGroup = 990;
    constexpr gid_t members = 1500;
    const CodeSignValidator validator(programGroup);
    struct Case {
        std::string name;
        PeerCredentials peer;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"the program run by a member", {4242, 1001, programGroup, {1001, members}}, std::nullopt},
        {"the program run by root", {4242, 0, programGroup, {0}}, std::nullopt},
        {"another program of a member", {4242, 1001, 1001, {1001, members}},
         "its effective group is 1001, not the program's group 990"},
        {"a member who holds the program's group as a supplementary group", {4242, 1001, 1001, {1001, members, programGroup}},
         "its effective group is 1001, not the program's group 990"},
        {"a user whose id is the group's number", {4242, programGroup, members, {members}},
         "its effective group is 1500, not the program's group 990"},
        {"root running another program", {4242, 0, 0, {0}}, "its effective group is 0, not the program's group 990"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validator.refusal(c.peer), c.refusal);
        EXPECT_EQ(validator.validate(c.peer), !c.refusal);
    }
}

// A machine without the group (the packages not installed, or removed): nobody passes, and
// the failure says why rather than passing everyone.
TEST(CodeSignValidator, WithoutTheGroupNobodyPasses) {
    const auto missing = CodeSignValidator::forGroupNamed("velmora-no-such-group");
    EXPECT_FALSE(missing.programGroup());
    try {
        missing.refusal({4242, 1001, 1001, {}});
        ADD_FAILURE() << "no error";
    } catch (const CodeSignValidator::CheckFailed& e) {
        EXPECT_EQ(e.description(), "CodeSignValidator check failed with error: Optional(\"the application program's group does "
                                   "not exist on this machine\")");
    }
    EXPECT_EQ(CodeSignValidator::forGroupNamed("root").programGroup(), std::optional<gid_t>(0));
    EXPECT_EQ(CodeSignValidator::forGroupNamed("47103").programGroup(), std::optional<gid_t>(47103));
}

TEST(CodeSignValidator, DescriptionsEscapeLikeAnOptionalText) {
    EXPECT_EQ(CodeSignValidator::optionalDescription("plain"), "Optional(\"plain\")");
    EXPECT_EQ(CodeSignValidator::optionalDescription("a \"b\" \\c"), "Optional(\"a \\\"b\\\" \\\\c\")");
    EXPECT_EQ(CodeSignValidator::CheckFailed("gone").description(),
              "CodeSignValidator check failed with error: Optional(\"gone\")");
}
