/*
 * Holds exceptionAs to the matching rules of a catch clause, using small exception types whose
 * bases are offset, virtual, ambiguous or private. The first test fills a table of lookups, then
 * reads members through the returned pointers to show that they address the right base object. The
 * other tests cover an empty exception_ptr, a thrown pointer, and an exception caught and kept
 * beyond its handler.
 */
#include "platform/base/ExceptionAs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace {

struct Coded : std::runtime_error {
    explicit Coded(int code) : std::runtime_error("coded " + std::to_string(code)), code(code) {}
    int code;
};
// A second base ahead of std::exception, so that the std::exception inside starts at an offset.
struct Tagged {
    virtual ~Tagged() = default;
    int tag = 7;
};
struct TaggedCoded : Tagged, Coded {
    // 42 differs from the 7 in Tagged, so mixing up the two bases shows in the values read below.
    TaggedCoded() : Coded(42) {}
};
// A virtual base has no fixed offset; its place is looked up through the object at run time.
struct VirtualBase : virtual std::exception {
    const char* what() const noexcept override { return "virtual"; }
};
struct Left : std::exception {};
struct Right : std::exception {};
// std::exception twice: a catch of std::exception does not match it.
struct Ambiguous : Left, Right {};
// A handler matches only an accessible base, so a Coded inherited privately must not be found.
struct Hidden : private Coded {
    Hidden() : Coded(1) {}
};

} // namespace

// The cases a hand-written type match gets wrong: bases at an offset, virtual, ambiguous and
// private bases, and thrown values that are not classes.
TEST(ExceptionAsTest, FindsWhatACatchClauseWould) {
    // These pointers own the exceptions and must stay in scope while addresses returned by
    // exceptionAs are used.
    const auto coded = std::make_exception_ptr(Coded(5));
    const auto tagged = std::make_exception_ptr(TaggedCoded());
    const auto virtualBase = std::make_exception_ptr(VirtualBase());
    const auto ambiguous = std::make_exception_ptr(Ambiguous());
    const auto hidden = std::make_exception_ptr(Hidden());
    const auto system = std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::timed_out)));
    const auto integer = std::make_exception_ptr(3);

    // The lookups run while the table is built and leave only a bool, so the label is what
    // identifies a failing row.
    struct Case {
        const char* label;
        bool found;
        bool expected;
    };
    const Case cases[] = {
        {"the thrown type itself", platform::exceptionAs<Coded>(coded) != nullptr, true},
        {"a direct base", platform::exceptionAs<std::runtime_error>(coded) != nullptr, true},
        {"an indirect base", platform::exceptionAs<std::exception>(coded) != nullptr, true},
        {"an unrelated class", platform::exceptionAs<std::logic_error>(coded) != nullptr, false},
        {"a base at an offset", platform::exceptionAs<Coded>(tagged) != nullptr, true},
        {"the first base", platform::exceptionAs<Tagged>(tagged) != nullptr, true},
        {"a virtual base", platform::exceptionAs<std::exception>(virtualBase) != nullptr, true},
        {"an ambiguous base", platform::exceptionAs<std::exception>(ambiguous) != nullptr, false},
        {"one side of an ambiguous base", platform::exceptionAs<Left>(ambiguous) != nullptr, true},
        {"a private base", platform::exceptionAs<Coded>(hidden) != nullptr, false},
        {"a library error", platform::exceptionAs<std::system_error>(system) != nullptr, true},
        {"a thrown int as a class", platform::exceptionAs<std::exception>(integer) != nullptr, false},
        {"a thrown int as an int", platform::exceptionAs<int>(integer) != nullptr, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.found, c.expected) << c.label;

    // The right object at the address given.
    ASSERT_NE(platform::exceptionAs<Coded>(tagged), nullptr);
    EXPECT_EQ(platform::exceptionAs<Coded>(tagged)->code, 42);
    EXPECT_EQ(platform::exceptionAs<Tagged>(tagged)->tag, 7);
    EXPECT_STREQ(platform::exceptionAs<std::exception>(virtualBase)->what(), "virtual");
    // Both looks must give the same address: the result points at the exception that the
    // exception_ptr holds, not at a copy that would be gone once exceptionAs returns.
    EXPECT_EQ(platform::exceptionAs<Coded>(coded), platform::exceptionAs<Coded>(coded));
}

TEST(ExceptionAsTest, NoErrorAndAThrownPointerGiveNothing) {
    // nullptr converts to an empty exception_ptr, which must be answered before the rethrow,
    // because rethrowing an empty one is undefined.
    EXPECT_EQ(platform::exceptionAs<std::exception>(nullptr), nullptr);
    static Coded kept(9);
    // The thrown value is a Coded*, and a handler for const Coded& does not look through a
    // pointer.
    EXPECT_EQ(platform::exceptionAs<Coded>(std::make_exception_ptr(&kept)), nullptr);
}

TEST(ExceptionAsTest, LooksIntoAnErrorCaughtAndKept) {
    std::exception_ptr kept;
    try {
        throw TaggedCoded();
    } catch (...) {
        // current_exception shares ownership, so the exception outlives this handler and can be
        // examined after it.
        kept = std::current_exception();
    }
    ASSERT_NE(platform::exceptionAs<Coded>(kept), nullptr);
    EXPECT_EQ(platform::exceptionAs<Coded>(kept)->code, 42);
}
