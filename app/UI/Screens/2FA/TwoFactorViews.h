#pragma once

#include "Common/Logic/Color.h"
#include "Common/Logic/Font.h"
#include "Common/Views/Labels/NSLabel.h"

#include <QPushButton>
#include <QWidget>
#include <string>

namespace velmora {

// The small pieces the two-factor screens share.
class TwoFactorViews {
public:
    static constexpr int screenWidth = 500;
    static constexpr int screenHeight = 350;

    // A plain-text label (outside text is never read as markup).
    static NSLabel* makeLabel(const std::string& text, const Font& font, const Color& color,
                              Qt::Alignment alignment = Qt::AlignHCenter, QWidget* parent = nullptr);
    // A borderless link button: "SF Pro Text Light" 11 in link blue (or a given font), centred.
    static QPushButton* makeLinkButton(const std::string& title, int width, int height, QWidget* parent = nullptr,
                                       const Font& font = Font::appFont(AppFont::sfProTextLight, 11));
    // The headlines at the top of a screen: 40 points in from the sides, 42 from the top,
    // as high as their lines need.
    static void placeHeadlines(QWidget* headlines, int screenWidth);
    // The screens' dark background.
    static void paintBackground(QWidget* screen);
};

} // namespace velmora
