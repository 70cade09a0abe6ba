#pragma once

#include "Common/Logic/Color.h"

#include <QWidget>
#include <functional>

namespace velmora {

// The dark window that hosts a dialog's content. Its close button runs onClose when one is
// set, and then the window stays open for onClose to decide; without one it closes.
class BasicWindow : public QWidget {
public:
    static constexpr Color backgroundColor = Color::rgb255(36, 42, 51);

    explicit BasicWindow(QWidget* parent = nullptr);

    std::function<void()> onClose;

    // Puts the content in, sized to it.
    void setContentView(QWidget* content);
    QWidget* contentView() const { return content_; }
    void closeButtonPressed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void configure();

    QWidget* content_ = nullptr;
};

} // namespace velmora
