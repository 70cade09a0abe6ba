#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace velmora {

class NSLabel;
class RoundedCTAButton;

// A headline, a subtitle (clickable when it has an action) and one or two buttons. The
// buttons run their actions and do not close anything themselves.
class OnboardingDialogView : public QWidget {
public:
    struct Action {
        std::string title;
        std::function<void()> completion;
    };

    OnboardingDialogView(const std::string& headlineTitle, const std::string& headlineSubtitle, Action primaryAction,
                         std::optional<Action> secondaryAction = std::nullopt,
                         std::function<void()> subtitleAction = nullptr, QWidget* parent = nullptr);

    RoundedCTAButton* primaryButton() const { return primary_; }
    RoundedCTAButton* secondaryButton() const { return secondary_; }
    NSLabel* subtitleLabel() const { return subtitle_; }

private:
    NSLabel* subtitle_;
    RoundedCTAButton* primary_;
    RoundedCTAButton* secondary_ = nullptr;
};

} // namespace velmora
