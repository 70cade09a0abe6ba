#pragma once

#include "Common/Logic/Color.h"

#include <QVBoxLayout>
#include <QWidget>
#include <optional>

namespace velmora {

// A box around settings content (the system's titleless box): a rounded rectangle with a
// faint border, the content 10 points inside it.
class SettingsBoxView : public QWidget {
public:
    struct Look {
        Color fill = Color::black(0.03);
        Color border = Color::black(0.1);
        double cornerRadius = 5.0;
        double borderWidth = 1.0;
    };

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
