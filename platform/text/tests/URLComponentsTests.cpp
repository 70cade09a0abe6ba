/*
 * Checks how URLComponents splits a URL into scheme, host, path and query items, which texts it
 * refuses, and how withoutQuery() shortens one. A single table drives parse(): its second column
 * says whether the text is accepted, and the parts are compared only if it is.
 */
#include "platform/text/URLComponents.h"

#include <gtest/gtest.h>

using platform::URLComponents;
using Item = URLComponents::QueryItem;

TEST(URLComponentsTest, Parts) {
    struct Case {
        std::string text;
        bool parses;
        std::string scheme;
        std::optional<std::string> host;
        std::string path;
        std::optional<std::vector<Item>> items;
    };
    // Absent and empty are kept apart: no "?" gives no item list, a bare "?" an empty one; "b="
    // has an empty value, "c" none. An item splits at its first "=", so "x=y=z" is x with "y=z".
    // Escapes are decoded but "+" stays a plus. The host loses user and port and keeps its case,
    // and without "//" the rest is path.
    const std::vector<Case> cases = {
        {"velmora://auth?exchange_token=abc", true, "velmora", "auth", "", std::vector<Item>{{"exchange_token", "abc"}}},
        {"velmora://auth", true, "velmora", "auth", "", std::nullopt},
        {"velmora://auth?", true, "velmora", "auth", "", std::vector<Item>{}},
        {"velmora://Auth/path/x?a", true, "velmora", "Auth", "/path/x", std::vector<Item>{{"a", std::nullopt}}},
        {"velmora://user@auth:99?a=1&b=&c", true, "velmora", "auth", "",
         std::vector<Item>{{"a", "1"}, {"b", ""}, {"c", std::nullopt}}},
        {"velmora://auth?t=a+b%20c%2Bd&x=y=z", true, "velmora", "auth", "",
         std::vector<Item>{{"t", "a+b c+d"}, {"x", "y=z"}}},
        {"velmora://auth?t=1#frag", true, "velmora", "auth", "", std::vector<Item>{{"t", "1"}}},
        {"velmora:auth?t=1", true, "velmora", std::nullopt, "auth", std::vector<Item>{{"t", "1"}}},
        {"velmora://[::1]:8/x", true, "velmora", "[::1]", "/x", std::nullopt},
        {"velmora://", true, "velmora", "", "", std::nullopt},
        {"auth?t=1", false, "", std::nullopt, "", std::nullopt},
        {"://auth", false, "", std::nullopt, "", std::nullopt},
        {"1x://auth", false, "", std::nullopt, "", std::nullopt},
        {"velmora://auth?t=%zz", false, "", std::nullopt, "", std::nullopt},
        {"velmora://auth?t=%4", false, "", std::nullopt, "", std::nullopt},
        {"velmora://auth?t=a b", false, "", std::nullopt, "", std::nullopt},
        {"velmora://auth?t=\n", false, "", std::nullopt, "", std::nullopt},
        {"velmora://auth:x", false, "", std::nullopt, "", std::nullopt},
        {"velmora://auth#a#b", false, "", std::nullopt, "", std::nullopt},
        {"", false, "", std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = URLComponents::parse(c.text);
        // An ASSERT, since the checks below dereference the result.
        ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
        // For refused texts the remaining columns are mere fillers.
        if (!parsed) continue;
        EXPECT_EQ(parsed->scheme(), c.scheme) << c.text;
        EXPECT_EQ(parsed->host(), c.host) << c.text;
        EXPECT_EQ(parsed->path(), c.path) << c.text;
        EXPECT_EQ(parsed->queryItems(), c.items) << c.text;
    }
}

TEST(URLComponentsTest, WithoutQuery) {
    EXPECT_EQ(URLComponents::withoutQuery("velmora://auht?exchange_token=secret"), "velmora://auht");
    // The cut is at whichever of "?" and "#" comes first, so a "?" inside the fragment changes
    // nothing.
    EXPECT_EQ(URLComponents::withoutQuery("velmora://x#y?z"), "velmora://x");
    // A raw line break is escaped rather than refused, so the result stays on one line.
    EXPECT_EQ(URLComponents::withoutQuery("velmora://a\nb"), "velmora://a%0Ab");
}
