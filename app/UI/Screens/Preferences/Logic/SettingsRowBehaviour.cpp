#include "UI/Screens/Preferences/Logic/SettingsRowBehaviour.h"

#include "platform/DispatchQueue.h"

namespace velmora {

void SettingsRowBehaviour::scheduleToggleReport(const Token& row, std::function<bool()> readState,
                                                std::function<void(bool)> action) {
    std::weak_ptr<int> weakRow = row;
    platform::DispatchQueue::main()->asyncAfter(
        toggleReportDelay, [weakRow, readState = std::move(readState), action = std::move(action)] {
            if (weakRow.expired() || !action || !readState) return;
            action(readState());
        });
}

namespace {

LabelStylePtr rowStyle(double size, FontWeight weight) {
    return LabelStyle::make(Font::system(size, weight), Color::rgb255(36, 36, 36), TextAlignment::left);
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
    static const LabelStyleGroup group(rowStyle(11, FontWeight::regular));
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
