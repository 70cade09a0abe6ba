#include "UI/Screens/Dialogs/Logic/LocalPasscodeLayout.h"
#include "UI/Screens/Dialogs/Logic/LocalPasscodeViewModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using L = LocalPasscodeLayout;

TEST(LocalPasscodeLayout, NothingOverlapsAndTheScreenGrowsOnlyDownwards) {
    struct Case {
        const char* name;
        int headlines;
        int bubble;
        L::Frame frame;
    };
    const std::vector<Case> cases{
        // The title and one line: the screen of 500 x 248, input and button 32 apart.
        {"short texts, no error", 50, 0, {132, 196, 248}},
        {"headlines that just fit", 70, 0, {132, 196, 248}},
        // A subtitle of three lines pushes the stack down, 20 under the last line.
        {"three-line subtitle", 90, 0, {152, 216, 268}},
        // A one-line bubble fits the gap; longer ones push the button below them.
        {"one-line bubble", 28, 26, {132, 196, 248}},
        {"three-line bubble", 50, 56, {132, 226, 278}},
        {"both", 90, 56, {152, 246, 298}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = L::frame(c.headlines, c.bubble);
        EXPECT_EQ(frame, c.frame);
        // The bubble ends above the button, the headlines above the input, and the button
        // keeps its margin from the bottom.
        EXPECT_LE(42 + c.headlines + L::headlinesToInput, frame.inputTop);
        if (c.bubble > 0) {
            EXPECT_LE(frame.inputTop + L::inputHeight - L::bubbleOverlap + c.bubble + L::bubbleToButton, frame.buttonTop);
        }
        EXPECT_GE(frame.height - L::bottomMargin, frame.buttonTop + L::buttonHeight);
        // An error never moves the input: only what is under it.
        EXPECT_EQ(L::frame(c.headlines, 0).inputTop, frame.inputTop);
    }
}

// A code is handed to the handler only from the 4th character, however it is submitted:
// Return, or the screen's submit (its button, a click that lands as the button changes).
// An empty answer would count as a refusal and end the connect the member confirms.
TEST(LocalPasscodeViewModel, ACodeShorterThanFourCharactersIsNeverHandedOn) {
    struct Case {
        const char* name;
        std::string typed;
        bool byReturn;
        bool handed;
    };
    const std::vector<Case> cases{
        {"Return with nothing typed", "", true, false},
        {"submit with nothing typed", "", false, false},
        {"Return with 3 characters", "abc", true, false},
        {"submit with 3 characters", "abc", false, false},
        {"Return with 4 characters", "abcd", true, true},
        {"submit with 4 characters", "abcd", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> handed;
        int accepted = 0;
        LocalPasscodeViewModel model(LocalPasscodePurpose::authenticate("Demo lab"),
                                     [&](const std::string& passcode) { handed.push_back(passcode); });
        model.onAccepted = [&] { ++accepted; };
        model.textDidChange(c.typed);
        if (c.byReturn) {
            model.pressReturn();
        } else {
            model.submit();
        }
        EXPECT_EQ(handed, c.handed ? std::vector<std::string>{c.typed} : std::vector<std::string>{});
        EXPECT_EQ(accepted, c.handed ? 1 : 0);
    }
}

} // namespace
} // namespace velmora
