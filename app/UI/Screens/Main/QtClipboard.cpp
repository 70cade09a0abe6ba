/*
 * Puts text on the desktop clipboard, emptying the old content first, and does nothing when Qt
 * returns no clipboard.
 */
#include "UI/Screens/Main/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velmora {

void QtClipboard::setText(const std::string& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(text));
    }
}

} // namespace velmora
