#pragma once

#include "Common/Views/LoginButtonsStackView/LoginMethodButton.h"

#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// The vertical list of sign-in method buttons, 28 points high and 8 apart; a click runs
// the action of the button's model.
class LoginButtonsStackView : public QWidget {
public:
    class ButtonModel {
    public:
        int index = 0;
        QPixmap backgroundImage;
        QPixmap icon;
        std::string title;
        TextAlignment titleAlignment = TextAlignment::left;
        Color titleColor = palette::mutedGray;
        LoginMethodButton::ArrowStyle arrowStyle = LoginMethodButton::ArrowStyle::none;
        std::function<void()> onClick;
    };
    using ButtonModelPtr = std::shared_ptr<ButtonModel>;

    explicit LoginButtonsStackView(QWidget* parent = nullptr);

    // Replaces every button with one per model, numbered from 0.
    void setButtons(std::vector<ButtonModelPtr> models);
    const std::optional<std::vector<ButtonModelPtr>>& buttons() const { return buttons_; }
    std::vector<LoginMethodButton*> arrangedButtons() const;

    // A click on the button with this tag; a tag past the models does nothing.
    void didTapButton(int tag);

private:
    QVBoxLayout* layout_;
    std::optional<std::vector<ButtonModelPtr>> buttons_;
};

} // namespace velmora
