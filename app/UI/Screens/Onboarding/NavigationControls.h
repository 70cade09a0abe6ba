#pragma once

#include <QPushButton>
#include <QWidget>

#include <functional>

namespace velmora {

// The back and forward buttons of the navigation window's toolbar.
class NavigationControls : public QWidget {
public:
    explicit NavigationControls(QWidget* parent = nullptr);

    std::function<void()> onGoBack;
    std::function<void()> onGoForward;

    QPushButton* backButton() const { return backButton_; }
    QPushButton* forwardButton() const { return forwardButton_; }

private:
    QPushButton* backButton_;
    QPushButton* forwardButton_;
};

} // namespace velmora
