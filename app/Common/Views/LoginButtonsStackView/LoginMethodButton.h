#pragma once

#include "Common/Logic/Color.h"
#include "Common/Logic/Palette.h"
#include "Common/Logic/TextAttributes.h"

#include <QAbstractButton>
#include <QPixmap>

namespace velmora {

// One sign-in method: a background picture, a 16-point icon at the left, the title, and an
// optional arrow at the right.
class LoginMethodButton : public QAbstractButton {
public:
    enum class ArrowStyle { dark, light, none };

    explicit LoginMethodButton(QWidget* parent = nullptr);

    void configure(const QPixmap& backgroundImage, const QPixmap& icon, const std::string& title,
                   const Color& titleColor, TextAlignment titleAlignment, ArrowStyle arrowStyle);

    Color titleColor = palette::mutedGray;
    TextAlignment titleAlignment = TextAlignment::left;

    // The arrow image's name, "" for none.
    static QString arrowImageName(ArrowStyle style);
    // Left-aligned titles start 33 points in, clear of the icon.
    static constexpr int titleIndent = 33;

    QSize sizeHint() const override { return {222, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap background_;
    QPixmap icon_;
    QPixmap arrow_;
};

} // namespace velmora
