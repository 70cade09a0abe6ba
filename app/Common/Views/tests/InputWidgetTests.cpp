/*
 * Exercises the text input, the phone input and its country picker as a user would, with key
 * events in shown windows. State is read back from the widgets, from a recording delegate and from
 * the colour of one border pixel, blue for focus and red for an invalid value. The picker is a
 * window of its own, so its tests wait until it is active before typing and until it is hidden
 * before checking the result. The last test loads every image in the catalogue.
 */
#include "Common/Logic/ImageCatalogue.h"
#include "Common/Views/PhoneInput/PhoneInput.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Common/Views/tests/WidgetTestWindow.h"
#include "Common/Logic/CountrySearch.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace uitesting;

// Keeps the callbacks in the order they came, so one comparison covers order, number and kind.
struct RecordingTextDelegate final : TextInputDelegate {
    std::vector<std::string> calls;
    void textInputDidBeginEditing(TextInput&) override { calls.push_back("begin"); }
    void textInputDidChange(TextInput&) override { calls.push_back("change"); }
    void textInputDidEndEditing(TextInput&) override { calls.push_back("end"); }
    void textInputDidPressReturn(TextInput&) override { calls.push_back("return"); }
};

// Reads the middle pixel of the top row, which lies on the border and away from the rounded
// corners.
QColor topBorder(QWidget& input) {
    QImage image = render(input);
    return image.pixelColor(image.width() / 2, 0);
}

TEST(TextInputWidget, BorderShowsStateAndFocus) {
    TestWindow window;
    auto* input = window.place(new TextInput, QRect(20, 20, 240, 32));
    auto* other = window.place(new TextInput, QRect(20, 80, 240, 32));
    window.show();
    // Gives the focus to the second input first, so the first is known to start without it.
    other->textField()->setFocus();
    pump();

    QColor blue(42, 133, 255);
    QColor red(255, 83, 83);
    EXPECT_FALSE(near(topBorder(*input), blue));
    EXPECT_FALSE(near(topBorder(*input), red));

    input->textField()->setFocus();
    pump();
    EXPECT_TRUE(input->isFocused());
    EXPECT_TRUE(near(topBorder(*input), blue)) << topBorder(*input).name().toStdString();

    input->setCurrentState(TextInput::InputState::invalid);
    // Invalid outranks focus: the input still has the focus here, yet the border turns from blue
    // to red.
    EXPECT_TRUE(near(topBorder(*input), red));
    other->textField()->setFocus();
    pump();
    EXPECT_FALSE(input->isFocused());
    EXPECT_TRUE(near(topBorder(*input), red)); // invalid stays red after focus leaves
    // The box keeps the input background inside its border.
    QImage image = render(*input);
    // The point (4, 16) is at half height, just inside the left border, so it shows the box's own
    // background.
    EXPECT_TRUE(near(image.pixelColor(4, 16), QColor(26, 30, 37), 3));
}

TEST(TextInputWidget, ReturnUserEditsAndCaret) {
    TestWindow window;
    auto* input = window.place(new TextInput, QRect(20, 20, 240, 32));
    auto* other = window.place(new TextInput, QRect(20, 80, 240, 32));
    RecordingTextDelegate delegate;
    window.show();
    other->textField()->setFocus();
    pump();
    // Attached after the focus has settled on the other input, so nothing from the setup gets into
    // the list.
    input->delegate = &delegate;

    // Text set in code counts neither as a user edit nor as a change to report.
    input->textField()->setText("set in code");
    EXPECT_FALSE(input->userHasEdited());
    EXPECT_TRUE(delegate.calls.empty());

    input->textField()->setFocus();
    pump();
    // Focus leaves the caret at the end with nothing selected.
    EXPECT_FALSE(input->textField()->hasSelectedText());
    // "set in code" has 11 characters, so position 11 is the end. The next key is therefore added
    // to the text and replaces nothing.
    EXPECT_EQ(input->textField()->cursorPosition(), 11);

    QTest::keyClicks(input->textField(), "!");
    QTest::keyClick(input->textField(), Qt::Key_Return);
    EXPECT_TRUE(input->userHasEdited());
    EXPECT_EQ(input->textField()->text().toStdString(), "set in code!");
    other->textField()->setFocus();
    pump();
    // There is a single change, from the typed "!". The end comes when the other input takes the
    // focus.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"begin", "change", "return", "end"}));
}

TEST(TextInputWidget, ReturnWithoutDelegateIsTakenQuietly) {
    TestWindow window;
    auto* input = window.place(new TextInput, QRect(20, 20, 240, 32));
    window.show();
    input->textField()->setFocus();
    // The event is built by hand so that its accepted flag can be read afterwards. An ignored key
    // would be passed on to the parent widgets.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(input->textField(), &press);
    EXPECT_TRUE(press.isAccepted());
    EXPECT_EQ(input->textField()->text(), QString());
}

TEST(TextInputWidget, SecureInputMasksAndTrims) {
    SecureTextInput secure;
    EXPECT_EQ(secure.textField()->echoMode(), QLineEdit::Password);
    TextInput input;
    input.textField()->setText("  acme \n");
    // Trims both ends, including the line break after the trailing space.
    input.trimTextFieldValue();
    EXPECT_EQ(input.textField()->text(), QStringLiteral("acme"));
}

// Three countries with different dialling codes, enough to tell a match from a miss and a filtered
// list from the full one.
std::vector<PhoneNumberCountryPtr> someCountries() {
    return {std::make_shared<PhoneNumberCountry>("DE", "49", "Germany"),
            std::make_shared<PhoneNumberCountry>("GB", "44", "United Kingdom"),
            std::make_shared<PhoneNumberCountry>("US", "1", "United States")};
}

// The input comes back without a parent, so the caller has to own it, through a smart pointer or
// by placing it in a window. The 15 is the digit limit passed on to the formatter.
PhoneInput* makePhoneInput(std::optional<std::string> region) {
    return new PhoneInput(someCountries(), std::make_shared<PhoneNumberFormatter>(),
                          std::make_shared<CountrySearch>(std::vector<std::string>{"+"}), 15, std::move(region));
}

TEST(PhoneInputWidget, StartsFromTheGivenRegion) {
    std::unique_ptr<PhoneInput> gb(makePhoneInput("GB"));
    EXPECT_EQ(gb->countryCodeButton()->titleLabel()->text().toStdString(), "+44");
    EXPECT_EQ(gb->formatter().maxDigits, 15);
    EXPECT_EQ(gb->formatter().currentCountry->region, "GB");

    // "XY" matches none of the three countries, so there is no country, no dialling code on the
    // button and no digit limit.
    std::unique_ptr<PhoneInput> none(makePhoneInput("XY"));
    EXPECT_EQ(none->countryCodeButton()->titleLabel()->text().toStdString(), "");
    EXPECT_FALSE(none->formatter().maxDigits);
    EXPECT_FALSE(none->phoneNumberCountry());
}

TEST(PhoneInputWidget, KeepsDigitsAndShowsErrors) {
    TestWindow window;
    auto* input = window.place(makePhoneInput("GB"), QRect(20, 20, 280, 32));
    window.show();
    input->textField()->setFocus();
    pump();
    EXPECT_TRUE(near(topBorder(*input), QColor(42, 133, 255)));
    QTest::keyClicks(input->textField(), "+44 (77) 00-9001231234567");
    // The signs and spaces are dropped, leaving 19 digits, of which the first 15 are kept:
    // 447700900123123.
    EXPECT_EQ(input->textField()->text().toStdString(), "447700900123123");

    input->showError("Enter a valid number", window.widget());
    // Longer than the tooltip's 0.2 second fade, so the bubble is fully shown.
    pump(300);
    EXPECT_EQ(input->currentState(), PhoneInput::InputState::invalid);
    EXPECT_TRUE(near(topBorder(*input), QColor(255, 83, 83)));
    // The field already holds its 15 digits, so this is a sixteenth. The red border and the
    // tooltip both outlast the key press.
    QTest::keyClicks(input->textField(), "1");
    EXPECT_TRUE(near(topBorder(*input), QColor(255, 83, 83)));
    EXPECT_TRUE(input->tooltip()->isVisible());
}

TEST(PhoneInputWidget, PickerSwapsArrowsChoosesAndReturnsTheCaret) {
    TestWindow window;
    auto* input = window.place(makePhoneInput("GB"), QRect(20, 20, 280, 32));
    window.show();
    input->textField()->setText("123");

    input->showCountryPicker();
    ListPickerPanel* panel = input->countryCodePicker();
    ASSERT_NE(panel, nullptr);
    // The panel becomes active some time after it is shown, and the keys that follow depend on it
    // having the focus.
    ASSERT_TRUE(pumpUntil([&] { return panel->isActiveWindow(); }));
    EXPECT_EQ(input->countryCodeButton()->imageName().toStdString(), "DropupArrow");
    // 8 points under the box, as wide as it.
    EXPECT_EQ(panel->pos(), input->mapToGlobal(QPoint(0, input->height() + 8)));
    EXPECT_EQ(panel->width(), 280);
    // The search field takes 32 and the list 96. With no matches the panel shrinks to the 32
    // alone.
    EXPECT_EQ(panel->height(), 32 + 96);

    auto* search = panel->pickerView()->textField();
    QTest::keyClicks(search, "ger");
    // The search ignores case and accepts part of a name: "ger" leaves just Germany.
    EXPECT_EQ(panel->pickerView()->tableView()->count(), 1);
    // The down arrow moves the focus from the search field to the list, where Return then chooses
    // the row.
    QTest::keyClick(search, Qt::Key_Down);
    EXPECT_TRUE(panel->pickerView()->tableView()->hasFocus());
    QTest::keyClick(panel->pickerView()->tableView(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !panel->isVisible(); }));

    EXPECT_EQ(input->phoneNumberCountry()->region, "DE");
    EXPECT_EQ(input->countryCodeButton()->titleLabel()->text().toStdString(), "+49");
    EXPECT_EQ(input->countryCodeButton()->imageName().toStdString(), "DropdownArrow");
    // Changing the country leaves the typed number as it was.
    EXPECT_EQ(input->textField()->text().toStdString(), "123");
    // The focus returns after the panel has closed, so it is waited for. The caret then stands
    // after the three digits with nothing selected.
    ASSERT_TRUE(pumpUntil([&] { return input->textField()->hasFocus(); }));
    EXPECT_EQ(input->textField()->cursorPosition(), 3);
    EXPECT_FALSE(input->textField()->hasSelectedText());
    // Opened again: the full list and an empty search field.
    input->showCountryPicker();
    ASSERT_TRUE(pumpUntil([&] { return panel->isActiveWindow(); }));
    EXPECT_EQ(panel->pickerView()->tableView()->count(), 3);
    EXPECT_TRUE(search->text().isEmpty());
    // Escape closes the panel without a choice, so the country picked earlier stays.
    QTest::keyClick(search, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !panel->isVisible(); }));
    EXPECT_EQ(input->phoneNumberCountry()->region, "DE");
}

TEST(PhoneInputWidget, PickerClosesWhenAnotherWindowIsActivated) {
    TestWindow window;
    auto* input = window.place(makePhoneInput("GB"), QRect(20, 20, 280, 32));
    window.show();
    input->showCountryPicker();
    ListPickerPanel* panel = input->countryCodePicker();
    ASSERT_TRUE(pumpUntil([&] { return panel->isActiveWindow(); }));

    TestWindow other;
    // Showing a second window takes the activation away from the panel, which closes it as a
    // cancel: the arrow is restored and the country is unchanged.
    other.show();
    ASSERT_TRUE(pumpUntil([&] { return !panel->isVisible(); }));
    EXPECT_EQ(input->countryCodeButton()->imageName().toStdString(), "DropdownArrow");
    EXPECT_EQ(input->phoneNumberCountry()->region, "GB");
}

TEST(ListPicker, DownArrowOnAnEmptyListAndReturnChooseNothing) {
    TestWindow window;
    auto* anchor = window.place(new QWidget, QRect(20, 20, 250, 30));
    window.show();
    ListPickerPanel panel(std::make_shared<CountrySearch>(), 250);
    int chosen = 0;
    int dismissed = 0;
    panel.present<PhoneNumberCountry>(
        someCountries(), anchor, [&](const PhoneNumberCountryPtr&) { ++chosen; }, [&] { ++dismissed; });
    ASSERT_TRUE(pumpUntil([&] { return panel.isActiveWindow(); }));
    auto* search = panel.pickerView()->textField();
    QTest::keyClicks(search, "zzz");
    // Nothing matches, so the list takes no height and the search field is all that is left.
    EXPECT_EQ(panel.height(), 32);
    QTest::keyClick(search, Qt::Key_Down);
    // Return is sent straight to the list, so the check holds wherever the down arrow left the
    // focus. With no row to choose, the callback is not run and the panel stays open.
    QTest::keyClick(panel.pickerView()->tableView(), Qt::Key_Return);
    pump();
    EXPECT_EQ(chosen, 0);
    EXPECT_TRUE(panel.isVisible());
    // A long list shows four rows and scrolls.
    search->clear();
    pump();
    EXPECT_EQ(panel.pickerView()->tableView()->height(), 96);
}

TEST(ToolkitImages, EveryImageLoads) {
    // Goes through the catalogue's own list, so a newly added name is covered without a change
    // here. An image can exist and still fail to decode, which is why both are checked, and the
    // name in the message tells which one failed.
    for (const auto& name : ImageCatalogue::names()) {
        QString qname = QString::fromStdString(name);
        EXPECT_TRUE(ImageStore::exists(qname)) << name;
        EXPECT_FALSE(ImageStore::pixmap(qname).isNull()) << name;
    }
}

} // namespace
} // namespace velmora
