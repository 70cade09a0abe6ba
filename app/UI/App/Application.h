#pragma once

#include <QApplication>

#include <functional>

namespace velmora {

// The process's application object; the behaviour lives in the application delegate.
class Application : public QApplication {
public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}

    // The one way a menu asks the program to end: the installed handler runs the quit
    // decision (confirmation while a tunnel is up, disconnect, bounded wait). Qt's own quit()
    // is not used for this: it first closes every window, and one that declines its close
    // (the onboarding window does) cancels the quit without a word. Main thread only.
    static void terminate();
    // Installed by the program's shell for its lifetime; empty: terminate() ends the event
    // loop at once.
    static void setTerminateHandler(std::function<void()> handler);
};

} // namespace velmora
