#pragma once

#include "Common/Logic/Color.h"
#include "Common/Logic/ThemeColors.h"

#include <QVBoxLayout>
#include <QWidget>
#include <optional>

namespace velmora {

// A box around settings content (the system's titleless box): a rounded rectangle of the
// controls' colour with a faint border, the content 10 points inside it.
class SettingsBoxView : public QWidget {
public:
    struct Look {
        Color fill = ThemeColors::controlBackground;
        Color border = ThemeColors::controlBorder;
        double cornerRadius = 5.0;
        double borderWidth = 1.0;
    };

    // Notices (warnings, notifications) stand on the window in their own shade, unframed.
    static Look noticeLook() { return Look{ThemeColors::noticeBackground, Color::clear(), 5.0, 0.0}; }

    explicit SettingsBoxView(QWidget* parent = nullptr) : SettingsBoxView(Look{}, parent) {}
    SettingsBoxView(Look look, QWidget* parent = nullptr);

    // The content view's layout, margins 10 by 10.
    QVBoxLayout* contentLayout() const { return layout_; }
    const Look& look() const { return look_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    QVBoxLayout* layout_;
};

} // namespace velmora
