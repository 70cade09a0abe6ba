/*
 * Checks the fingerprint sheet's model without a window: its first texts, its status after a
 * reader report, and the choice it reports. Models that are not asked to report a choice get a
 * null callback. Some expected texts are written out in English and others are looked up, so a
 * change of the English wording fails the first kind only.
 */
#include "UI/Screens/Dialogs/Logic/FingerprintSheetModel.h"

#include "Core/LocalizedString.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using platform::FingerprintScan;
using platform::LAPrompt;

TEST(FingerprintSheetModel, SaysTheReasonAndNamesTheFallbackByPolicy) {
    // The reason is passed without a full stop, so the whole sentence expected below shows that it
    // was set into the message template.
    FingerprintSheetModel passcode("connect to Frankfurt", "Cancel", LAPrompt::Fallback::passcode, nullptr);
    EXPECT_EQ(passcode.state().message, "Velmora is trying to connect to Frankfurt.");
    EXPECT_EQ(passcode.state().status, localizedString("fingerprint_sheet_place_finger"));
    EXPECT_FALSE(passcode.state().statusIsWarning);
    EXPECT_EQ(passcode.state().fallbackTitle, "Use passcode");
    EXPECT_EQ(passcode.state().cancelTitle, "Cancel");

    // The device-owner check falls back to the account password; no cancel title given → the default.
    FingerprintSheetModel password("turn on local authentication", "", LAPrompt::Fallback::accountPassword, nullptr);
    EXPECT_EQ(password.state().fallbackTitle, "Use password");
    EXPECT_EQ(password.state().cancelTitle, localizedString("cancel"));
}

TEST(FingerprintSheetModel, ShowsWhatTheReaderSaidAsAWarning) {
    const std::vector<std::pair<FingerprintScan, const char*>> cases = {
        {FingerprintScan::noMatch, "fingerprint_sheet_no_match"},
        {FingerprintScan::retryScan, "fingerprint_sheet_retry_scan"},
        {FingerprintScan::swipeTooShort, "fingerprint_sheet_swipe_too_short"},
        {FingerprintScan::fingerNotCentered, "fingerprint_sheet_finger_not_centered"},
        {FingerprintScan::removeAndRetry, "fingerprint_sheet_remove_and_retry"},
    };
    for (const auto& [scan, key] : cases) {
        SCOPED_TRACE(key);
        // A new model for each report starts with the warning flag off, so a flag left by an
        // earlier case cannot make the check pass.
        FingerprintSheetModel model("connect to Frankfurt", "Cancel", LAPrompt::Fallback::passcode, nullptr);
        model.readerSaid(scan);
        EXPECT_EQ(model.state().status, localizedString(key));
        // If the lookup gave back the key itself for a missing text, the check above would compare
        // the key with itself and pass; this one would fail.
        EXPECT_NE(model.state().status, key) << "the text is missing from the table";
        EXPECT_TRUE(model.state().statusIsWarning);
    }
}

TEST(FingerprintSheetModel, ReportsTheFirstChoiceOnly) {
    struct Case {
        const char* name;
        // A pointer to a member function lets one loop body start from any of the three ways to
        // choose.
        void (FingerprintSheetModel::*first)();
        LAPrompt::Choice reported;
    };
    const std::vector<Case> cases = {
        {"use passcode", &FingerprintSheetModel::pressFallback, LAPrompt::Choice::fallback},
        {"cancel", &FingerprintSheetModel::pressCancel, LAPrompt::Choice::cancel},
        {"window closed", &FingerprintSheetModel::windowClosed, LAPrompt::Choice::cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands before the model because the callback keeps a reference to it, so it outlives the
        // model.
        std::vector<LAPrompt::Choice> choices;
        FingerprintSheetModel model("connect to Frankfurt", "Cancel", LAPrompt::Fallback::passcode,
                                    [&choices](LAPrompt::Choice choice) { choices.push_back(choice); });
        EXPECT_FALSE(model.hasChosen());
        (model.*c.first)();
        // A second press and the window closing afterwards are not reported again.
        model.pressFallback();
        model.windowClosed();
        EXPECT_TRUE(model.hasChosen());
        // Comparing the whole list catches a wrong choice and an extra one alike. In the cancel
        // case the later fallback press must leave it at one cancel.
        EXPECT_EQ(choices, std::vector<LAPrompt::Choice>{c.reported});
    }
}

} // namespace
} // namespace velmora
