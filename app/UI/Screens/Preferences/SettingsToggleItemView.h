#pragma once

#include "Common/Views/Buttons/StateControllable.h"
#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Preferences/Logic/SettingsItems.h"
#include "UI/Screens/Preferences/Logic/SettingsRowBehaviour.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

// A settings row with a title, a description and an on/off control (a switch or a toggle
// button). A change, by the control or by a click anywhere in the row, is reported 0.3 s
// later with the control's state at that moment; the row never stores anything itself.
class SettingsToggleItemView : public QWidget {
public:
    using Style = settings::ToggleStyle;

    SettingsToggleItemView(const std::optional<std::string>& title, const std::optional<std::string>& description,
                           Style style, bool isOn, bool enabled, std::function<void(bool)> action,
                           QWidget* parent = nullptr);

    void setEnabled(bool enabled);

    NSLabel* titleLabel() const { return titleLabel_; }
    NSLabel* subtitleLabel() const { return subtitleLabel_; }
    // The control, as a Qt button and as an on/off state.
    QAbstractButton* button() const { return button_; }
    StateControllable* control() const { return control_; }
    const Style& style() const { return style_; }
    QHBoxLayout* mainStackView() const { return mainStackView_; }

    void onSwitchButtonPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool controlEnabled() const { return button_->isEnabled(); }

    NSLabel* titleLabel_;
    NSLabel* subtitleLabel_;
    QAbstractButton* button_ = nullptr;
    StateControllable* control_ = nullptr;
    QHBoxLayout* mainStackView_;
    std::function<void(bool)> action_;
    Style style_;
    SettingsRowBehaviour::Click click_;
    SettingsRowBehaviour::Token alive_ = std::make_shared<int>(0);
};

} // namespace velmora
