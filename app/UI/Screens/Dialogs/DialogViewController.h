#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"

#include <QPushButton>
#include <QSize>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

// A small dialog's content: a headline, a clickable subtitle line and one or two buttons
// over the dialog background. 500 points wide and as high as its content unless given a
// size. The buttons only run their completions: the dialog never closes itself.
class DialogViewController : public QWidget {
public:
    struct Action {
        std::string title;
        std::function<void()> completion;
    };

    static constexpr int defaultWidth = 500;

    DialogViewController(std::string headlineTitle, std::string headlineSubtitle, Action primaryAction,
                         std::optional<Action> secondaryAction = std::nullopt,
                         std::optional<Action> subtitleAction = std::nullopt,
                         std::optional<QSize> size = std::nullopt, bool actionsClipsToBounds = false,
                         QWidget* parent = nullptr);

    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    RoundedCTAButton* primaryButton() const { return primaryButton_; }
    QPushButton* secondaryButton() const { return secondaryButton_; }
    QVBoxLayout* bottomStackView() const { return bottomStackView_; }

    void setSubtitleAction(std::optional<Action> action) { subtitleAction_ = std::move(action); }

    void onPrimaryAction();
    void onSecondaryAction();
    void onSubtitleAction();

private:
    void setupLayout();

    std::string headlineTitle_;
    std::string headlineSubtitle_;
    Action primaryAction_;
    std::optional<Action> secondaryAction_;
    std::optional<Action> subtitleAction_;
    std::optional<QSize> size_;
    bool actionsClipsToBounds_;

    CenteredHeadlinesView* headlinesView_ = nullptr;
    RoundedCTAButton* primaryButton_ = nullptr;
    QPushButton* secondaryButton_ = nullptr;
    QVBoxLayout* bottomStackView_ = nullptr;
};

} // namespace velmora
