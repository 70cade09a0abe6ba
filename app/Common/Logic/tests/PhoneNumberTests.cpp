#include "Common/Logic/CountrySearch.h"
#include "Common/Logic/PhoneNumberCountry.h"
#include "Common/Logic/PhoneNumberFormatter.h"
#include "platform/system/Bundle.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

struct RejectionCounter final : PhoneNumberFormatterDelegate {
    int rejections = 0;
    void formatterDidRejectInput() override { ++rejections; }
};

class PhoneNumberFormatterTest : public ::testing::Test {
protected:
    void advance(int milliseconds) {
        clock.advance(std::chrono::milliseconds(milliseconds));
        platform::RunLoop::drainMainQueue();
    }
    platform::VirtualClock::Scope clock;
    std::shared_ptr<RejectionCounter> delegate = std::make_shared<RejectionCounter>();
};

TEST_F(PhoneNumberFormatterTest, KeepsDigits) {
    PhoneNumberFormatter formatter;
    formatter.delegate = delegate;
    struct Case {
        std::optional<std::string> text;
        std::optional<int> maxDigits;
        std::string expected;
    };
    const Case cases[] = {
        {"+44 7700-900 123", std::nullopt, "447700900123"},
        {"1234567890123456789", 15, "123456789012345"},
        {"12\n34", 3, "123"},
        {"", 15, ""},
        {std::nullopt, 15, ""},
    };
    for (const auto& c : cases) {
        formatter.maxDigits = c.maxDigits;
        EXPECT_EQ(formatter.format(c.text), c.expected) << c.text.value_or("(none)");
    }
    advance(1000);
    EXPECT_EQ(delegate->rejections, 0);
}

TEST_F(PhoneNumberFormatterTest, LettersOnlyAreRejectedOnceATenthOfASecondLater) {
    PhoneNumberFormatter formatter;
    formatter.delegate = delegate;
    EXPECT_EQ(formatter.format("abc"), "");
    advance(99);
    EXPECT_EQ(delegate->rejections, 0);
    advance(1);
    EXPECT_EQ(delegate->rejections, 1);
    advance(1000);
    EXPECT_EQ(delegate->rejections, 1);
}

TEST_F(PhoneNumberFormatterTest, NoRejectionReachesAGoneFormatterOrDelegate) {
    {
        PhoneNumberFormatter formatter;
        formatter.delegate = delegate;
        formatter.format("abc");
    }
    PhoneNumberFormatter kept;
    auto goneDelegate = std::make_shared<RejectionCounter>();
    kept.delegate = goneDelegate;
    kept.format("xyz");
    goneDelegate.reset();
    advance(200);
    EXPECT_EQ(delegate->rejections, 0);
}

TEST(PhoneNumberFormatter, FullNumber) {
    PhoneNumberFormatter formatter;
    EXPECT_EQ(formatter.fullNumber("7700 900123"), "");
    formatter.currentCountry = std::make_shared<PhoneNumberCountry>("GB", "44", "United Kingdom");
    formatter.maxDigits = 3;
    EXPECT_EQ(formatter.fullNumber("7700 900123"), "+447700900123");
    EXPECT_EQ(formatter.fullNumber(""), "+44");
    EXPECT_EQ(formatter.fullNumber(std::nullopt), "");
}

std::vector<ListPickerItemPtr> items(std::initializer_list<std::pair<const char*, const char*>> countries) {
    std::vector<ListPickerItemPtr> list;
    for (const auto& [name, code] : countries) {
        list.push_back(std::make_shared<PhoneNumberCountry>("XX", code, name));
    }
    return list;
}

std::vector<std::string> names(const std::vector<ListPickerItemPtr>& list) {
    std::vector<std::string> result;
    for (const auto& item : list) {
        result.push_back(item->title());
    }
    return result;
}

TEST(CountrySearch, FindsRanksAndIgnores) {
    CountrySearch search({"+"});
    auto list = items({{"Réunion", "262"},
                       {"United Kingdom", "44"},
                       {"Tanzania, United Republic", "255"},
                       {"United States", "1"},
                       {"Kuwait", "965"},
                       {"Guernsey", "44"}});
    struct Case {
        const char* term;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"+", names(list)},
        {"", names(list)},
        {"reunion", {"Réunion"}},
        {"UNITED", {"United Kingdom", "Tanzania, United Republic", "United States"}},
        {"+44", {"United Kingdom", "Guernsey"}},
        {"u", {"United Kingdom", "Tanzania, United Republic", "United States", "Réunion", "Kuwait", "Guernsey"}},
        {"ni", {"Réunion", "United Kingdom", "Tanzania, United Republic", "United States"}},
        {"zz", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(search.search(list, c.term)), c.expected) << c.term;
    }
}

TEST(PhoneNumberCountry, ServesThePicker) {
    PhoneNumberCountry country("GB", "44", "United Kingdom");
    EXPECT_EQ(country.title(), "United Kingdom");
    EXPECT_EQ(country.subtitle(), "+44");
    EXPECT_EQ(country.searchText(), "United Kingdom 44");
}

TEST(LoadPhoneNumberCountries, NamesAndSortsByFoldedName) {
    // Åland sorts as "Aland", before "Albania"; an unknown region has no name and sorts first.
    auto list = decodePhoneNumberCountries(
        R"([{"region":"AL","code":"355"},{"region":"AX","code":"358","extra":1},{"region":"XY","code":"0"},)"
        R"({"region":"GB","code":"44"},{"region":"AF","code":"93"}])",
        "en-US");
    std::vector<std::string> regions;
    for (const auto& country : list) {
        regions.push_back(country->region);
    }
    EXPECT_EQ(regions, (std::vector<std::string>{"XY", "AF", "AX", "AL", "GB"}));
    EXPECT_EQ(list[0]->country, "");
    EXPECT_EQ(list[2]->country, "\u00c5land Islands");
    EXPECT_EQ(list[4]->country, "United Kingdom");
}

TEST(LoadPhoneNumberCountries, EqualNamesKeepTheirOrder) {
    auto list = decodePhoneNumberCountries(R"([{"region":"GB","code":"44"},{"region":"GB","code":"440"}])", "en-US");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->code, "44");
    EXPECT_EQ(list[1]->code, "440");
}

TEST(LoadPhoneNumberCountries, ABadResourceGivesAnEmptyList) {
    const char* bad[] = {"", "{}", "[{\"region\":\"GB\"}]", "[{\"region\":\"GB\",\"code\":44}]", "[1]", "not json"};
    for (const char* text : bad) {
        EXPECT_TRUE(decodePhoneNumberCountries(text, "en-US").empty()) << text;
    }
    testsupport::TempHome home;
    platform::Bundle empty({}, home.path());
    EXPECT_TRUE(loadPhoneNumberCountries("en-US", empty).empty());
    std::ofstream(home.path() / "PhoneNumberMetadata.json") << "[{\"region\":";
    EXPECT_TRUE(loadPhoneNumberCountries("en-US", empty).empty());
}

TEST(LoadPhoneNumberCountries, TheShippedTableLoads) {
    auto list = loadPhoneNumberCountries("en-US");
    ASSERT_GT(list.size(), 200u);
    bool hasGB = false;
    for (const auto& country : list) {
        EXPECT_FALSE(country->country.empty()) << country->region;
        hasGB = hasGB || (country->region == "GB" && country->code == "44");
    }
    EXPECT_TRUE(hasGB);
}

} // namespace
} // namespace velmora
