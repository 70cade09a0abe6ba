#pragma once

#include "Common/Views/Buttons/StateControllable.h"

#include <QAbstractButton>
#include <string>

namespace velmora {

// The on/off button of settings rows: "EnableButtonGradient" with a white title when on,
// "DisableButtonGradient" with a dark title when off.
class ToggleButton : public QAbstractButton, public StateControllable {
public:
    enum class Style { primary, secondary };

    explicit ToggleButton(std::string title, QWidget* parent = nullptr);

    // On is the primary style; setting it re-applies the look.
    bool isOn() const override { return style_ == Style::primary; }
    void setOn(bool on) override;
    Style style() const { return style_; }
    QString imageName() const;
    void applyState();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string customTitle_;
    Style style_ = Style::primary;
    bool applied_ = false;
};

} // namespace velmora
