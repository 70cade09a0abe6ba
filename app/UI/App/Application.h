#pragma once

#include <QApplication>

namespace velmora {

// The process's application object; the behaviour lives in the application delegate.
class Application : public QApplication {
public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}
};

} // namespace velmora
