/*
 * Delays the report of a flipped toggle and supplies the label styles of the settings rows. The
 * report is tied to its row by a token that is only watched, while each style group is built on
 * first use and then shared by its callers.
 */
#include "UI/Screens/Preferences/Logic/SettingsRowBehaviour.h"

#include "Common/Logic/ThemeColors.h"
#include "platform/concurrency/DispatchQueue.h"

namespace velmora {

void SettingsRowBehaviour::scheduleToggleReport(const Token& row, std::function<bool()> readState,
                                                std::function<void(bool)> action) {
    // Capturing the token itself would keep it alive until the delay ends, and the expiry check
    // could never stop the report.
    std::weak_ptr<int> weakRow = row;
    platform::DispatchQueue::main()->asyncAfter(
        toggleReportDelay, [weakRow, readState = std::move(readState), action = std::move(action)] {
            // The state is read now, not when scheduled: flips at 0 and 100 ms report at about 300
            // and 400 ms, both with the final state.
            if (weakRow.expired() || !action || !readState) return;
            action(readState());
        });
}

namespace {

// Titles in the theme's text colour, descriptions in its secondary one: the window is dark.
LabelStylePtr rowStyle(double size, FontWeight weight, const Color& color = ThemeColors::text) {
    return LabelStyle::make(Font::system(size, weight), color, TextAlignment::left);
}

} // namespace

const LabelStyleGroup& SettingsRowStyles::sectionTitle() {
    static const LabelStyleGroup group(rowStyle(15, FontWeight::regular));
    return group;
}

const LabelStyleGroup& SettingsRowStyles::rowTitle() {
    static const LabelStyleGroup group(rowStyle(13, FontWeight::regular));
    return group;
}

const LabelStyleGroup& SettingsRowStyles::rowSubtitle() {
    static const LabelStyleGroup group(rowStyle(11, FontWeight::regular, ThemeColors::secondaryText));
    return group;
}

const LabelStyleGroup& SettingsRowStyles::warningTitle() {
    static const LabelStyleGroup group(rowStyle(13, FontWeight::semibold));
    return group;
}

const LabelStyleGroup& SettingsRowStyles::warningBody() {
    static const LabelStyleGroup group(rowStyle(13, FontWeight::regular),
                                       {{"b", rowStyle(13, FontWeight::semibold)}});
    return group;
}

} // namespace velmora
