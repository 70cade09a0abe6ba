/*
 * Holds platform::exceptionAs to the answer of a real catch clause. Each case packs a thrown
 * object into a std::exception_ptr, and expectAsCatchGives asks both exceptionAs and the
 * rethrowing lookup for the same type, comparing the two pointers. Equal pointers mean the same
 * match and the same base adjustment; two nulls mean that both refuse. The small class hierarchies
 * supply the layouts where a plain pointer cast would go wrong.
 */
#include "platform/ExceptionAs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace {

struct Coded : std::runtime_error {
    // Inside the initializers the parameter hides the member, so the text and the field both come
    // from the argument: Coded(5) says "coded 5".
    explicit Coded(int code) : std::runtime_error("coded " + std::to_string(code)), code(code) {}
    int code;
};
// A second base ahead of std::exception, so that the std::exception inside starts at an offset.
struct Tagged {
    virtual ~Tagged() = default;
    int tag = 7;
};
struct TaggedCoded : Tagged, Coded {
    TaggedCoded() : Coded(42) {}
};
struct VirtualBase : virtual std::exception {
    const char* what() const noexcept override { return "virtual"; }
};
struct Left : std::exception {};
struct Right : std::exception {};
// std::exception twice: a catch of std::exception does not match it.
struct Ambiguous : Left, Right {};
// A handler matches only a public, unambiguous base, so a catch of Coded passes this type by.
struct Hidden : private Coded {
    Hidden() : Coded(1) {}
};

// What a catch clause of `T` would give for `error`: the standard's answer to compare with.
template <typename T>
const T* caught(const std::exception_ptr& error) {
    return platform::detail::exceptionAsByRethrow<T>(error);
}

template <typename T>
void expectAsCatchGives(const std::exception_ptr& error, const char* label) {
    // The comparison sits on one shared line, so the label is what tells a failing case apart.
    SCOPED_TRACE(label);
    EXPECT_EQ(platform::exceptionAs<T>(error), caught<T>(error));
}

} // namespace

TEST(ExceptionAsTest, FindsWhatACatchClauseWouldAtTheSameAddress) {
    const auto coded = std::make_exception_ptr(Coded(5));
    const auto tagged = std::make_exception_ptr(TaggedCoded());
    const auto virtualBase = std::make_exception_ptr(VirtualBase());
    const auto ambiguous = std::make_exception_ptr(Ambiguous());
    const auto hidden = std::make_exception_ptr(Hidden());
    const auto system = std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::timed_out)));
    const auto integer = std::make_exception_ptr(3);

    expectAsCatchGives<Coded>(coded, "the thrown type itself");
    expectAsCatchGives<std::runtime_error>(coded, "a direct base");
    expectAsCatchGives<std::exception>(coded, "an indirect base");
    expectAsCatchGives<std::logic_error>(coded, "an unrelated class");
    expectAsCatchGives<Coded>(tagged, "a base at an offset");
    expectAsCatchGives<std::exception>(tagged, "a base's base at an offset");
    expectAsCatchGives<Tagged>(tagged, "the first base");
    expectAsCatchGives<std::exception>(virtualBase, "a virtual base");
    expectAsCatchGives<std::exception>(ambiguous, "an ambiguous base");
    expectAsCatchGives<Left>(ambiguous, "one side of an ambiguous base");
    expectAsCatchGives<Coded>(hidden, "a private base");
    expectAsCatchGives<std::system_error>(system, "a library error");
    expectAsCatchGives<std::exception>(integer, "a thrown int");
    expectAsCatchGives<int>(integer, "an int as an int");

    // Not only the same address: the right object there.
    ASSERT_NE(platform::exceptionAs<Coded>(tagged), nullptr);
    EXPECT_EQ(platform::exceptionAs<Coded>(tagged)->code, 42);
    EXPECT_EQ(platform::exceptionAs<Tagged>(tagged)->tag, 7);
    EXPECT_STREQ(platform::exceptionAs<std::exception>(virtualBase)->what(), "virtual");
}

TEST(ExceptionAsTest, NoErrorAndAThrownPointerGiveNothing) {
    EXPECT_EQ(platform::exceptionAs<std::exception>(nullptr), nullptr);
    static Coded kept(9);
    // The thrown type here is Coded*, not Coded, and a handler for the class does not match a
    // pointer to it.
    EXPECT_EQ(platform::exceptionAs<Coded>(std::make_exception_ptr(&kept)), nullptr);
}

TEST(ExceptionAsTest, LooksIntoAnErrorCaughtAndKept) {
    std::exception_ptr kept;
    try {
        // A real throw, unlike the make_exception_ptr cases; current_exception keeps the object
        // alive after the handler has ended.
        throw TaggedCoded();
    } catch (...) {
        kept = std::current_exception();
    }
    ASSERT_NE(platform::exceptionAs<Coded>(kept), nullptr);
    EXPECT_EQ(platform::exceptionAs<Coded>(kept)->code, 42);
    EXPECT_EQ(platform::exceptionAs<Coded>(kept), caught<Coded>(kept));
}
