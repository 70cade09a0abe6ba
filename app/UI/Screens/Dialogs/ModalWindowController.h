#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace velmora {

// Keeps a window at its level and ends the modal session run for it when it closes.
// level: whether the window stays above others (the modal-panel level) or is normal.
class ModalWindowController : public QObject {
public:
    enum class Level { normal, modalPanel };

    ModalWindowController(QWidget* window, Level level);

    QWidget* window() const { return window_; }
    Level level() const { return level_; }
    // Shows the window application-modal and returns when it has closed.
    void runModal();
    bool isRunningModal() const { return loop_ != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLevel();

    QPointer<QWidget> window_;
    Level level_;
    QEventLoop* loop_ = nullptr;
};

} // namespace velmora
