#pragma once

#include "Common/Views/Containers/ProgressIndicator.h"
#include "Common/Views/Labels/NSLabel.h"

#include <QAbstractButton>
#include <QString>
#include <memory>

namespace velmora {

// The call-to-action button: a background image stretched from its centre, chosen by
// isActive (not by isEnabled) and by being pressed, with the title in a label that the
// spinner can stand in for.
class RoundedCTAButton : public QAbstractButton {
public:
    enum class Style { primary, secondary, tertiary };

    explicit RoundedCTAButton(Style style = Style::primary, QWidget* parent = nullptr);

    Style style() const { return style_; }
    QString title() const { return QString::fromStdString(buttonTitle_); }
    void setTitle(const std::string& title);

    // The active look. Callers that change it also set isEnabled to the same value.
    bool isActive() const { return isActive_; }
    void setActive(bool active) { isActive_ = active; }

    void updateBackground();
    void updateTitle();

    // The image name drawn now: "" for none.
    QString backgroundImageName() const;

    ProgressIndicator& progressIndicator() { return *progressIndicator_; }
    NSLabel* titleLabel() const { return titleLabel_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
    std::string buttonTitle_;
    bool isActive_ = true;
    NSLabel* titleLabel_;
    std::unique_ptr<ProgressIndicator> progressIndicator_;
};

} // namespace velmora
