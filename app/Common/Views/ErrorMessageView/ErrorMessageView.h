#pragma once

#include "Common/Views/Labels/NSLabel.h"

#include <QLabel>
#include <QWidget>
#include <optional>

namespace velmora {

// The 12-point error icon followed by the message in small red text.
class ErrorMessageView : public QWidget {
public:
    explicit ErrorMessageView(QWidget* parent = nullptr);

    void setMessage(const std::optional<std::string>& text);
    QLabel* iconImageView() const { return iconImageView_; }
    NSLabel* messageLabel() const { return messageLabel_; }

private:
    QLabel* iconImageView_;
    NSLabel* messageLabel_;
};

} // namespace velmora
