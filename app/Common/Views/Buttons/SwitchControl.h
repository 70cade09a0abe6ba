#pragma once

#include "Common/Views/Buttons/StateControllable.h"

#include <QAbstractButton>
#include <QVariantAnimation>

namespace velmora {

// The system's on/off switch: a rounded track with a sliding knob, blue when on. Setting
// the state slides the knob; a click flips it and emits clicked().
class SwitchControl : public QAbstractButton, public StateControllable {
public:
    explicit SwitchControl(QWidget* parent = nullptr);

    bool isOn() const override { return isChecked(); }
    void setOn(bool on) override;

    QSize sizeHint() const override { return {38, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;

private:
    QVariantAnimation animation_;
    double position_ = 0; // 0 off, 1 on
};

} // namespace velmora
