#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Preferences/Logic/SettingsRowBehaviour.h"

#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

// A settings row with a radio button and a description under its title. A press of the
// button or a click anywhere in the row calls the action at once; a click on a row that is
// already on turns its button off and still calls the action.
class SettingsRadioItemView : public QWidget {
public:
    SettingsRadioItemView(const std::optional<std::string>& title, const std::optional<std::string>& description,
                          bool isOn, bool enabled, std::function<void()> action, QWidget* parent = nullptr);

    void setEnabled(bool enabled);

    QRadioButton* radioButton() const { return radioButton_; }
    NSLabel* titleLabel() const { return titleLabel_; }
    NSLabel* subtitleLabel() const { return subtitleLabel_; }
    QVBoxLayout* stackView() const { return stackView_; }

    void onButtonPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRadioButton* radioButton_;
    NSLabel* titleLabel_;
    NSLabel* subtitleLabel_;
    QVBoxLayout* stackView_;
    std::function<void()> action_;
    SettingsRowBehaviour::Click click_;
};

} // namespace velmora
