#pragma once

#include "Common/Logic/Color.h"
#include "Common/Logic/Font.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <QPixmap>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

class NSLabel;

// The small pieces the onboarding screens share: their labels, and controllers held by
// the navigation window's history while Qt may parent them.
class OnboardingStyle {
public:
    // A plain-text label (outside text is never read as markup).
    static NSLabel* label(const std::string& text, const Font& font, const Color& color, Qt::Alignment alignment,
                          QWidget* parent = nullptr);
    static NSLabel* title(const std::string& text, QWidget* parent = nullptr);
    static NSLabel* caption(const std::string& text, QWidget* parent = nullptr);
    // A text button drawn as a link.
    static NSLabel* link(const std::string& text, QWidget* parent = nullptr);

    // An image of the catalogue, or a rounded fill of the method's colour where the image
    // is not installed.
    static QPixmap methodBackground(const std::optional<std::string>& name, QSize size);
    static QPixmap methodIcon(const std::optional<std::string>& name);
    // The pixel ratio the artwork is rendered at: the display's, rounded up, so the vector
    // images stay sharp on 1x and 2x screens alike.
    static qreal imageScale();

    // A screen owned by a shared pointer: it is deleted with the last owner, unless Qt
    // deleted it first with its parent window.
    template <typename T, typename... Args>
    static std::shared_ptr<T> makeScreen(Args&&... args) {
        T* raw = new T(std::forward<Args>(args)...);
        QPointer<QWidget> guard(raw);
        return std::shared_ptr<T>(raw, [guard](T*) {
            if (guard) delete guard.data();
        });
    }
};

} // namespace velmora
