// The bare anchor of the tray program's start: a Qt 6 program that shows one status item
// with a tool tip, a context menu and an icon read from a file (as the tray program reads
// its images), and nothing else. scripts/bench-tray.sh starts it and the tray program the
// same way and compares the time to the item's registration and the resident memory.
// Usage: velmora_bare_tray [icon file]
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    QIcon icon;
    if (argc > 1) icon = QIcon(QString::fromLocal8Bit(argv[1]));
    if (icon.isNull()) {
        QPixmap filled(22, 22);
        filled.fill(Qt::darkGreen);
        icon = QIcon(filled);
    }
    QMenu menu;
    menu.addAction("Quit", &application, &QCoreApplication::quit);
    QSystemTrayIcon tray;
    tray.setToolTip("Bare tray");
    tray.setContextMenu(&menu);
    tray.setIcon(icon);
    tray.show();
    return application.exec();
}
