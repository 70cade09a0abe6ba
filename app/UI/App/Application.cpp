#include "UI/App/Application.h"

namespace velmora {

namespace {
std::function<void()>& terminateHandler() {
    static std::function<void()> handler;
    return handler;
}
} // namespace

void Application::terminate() {
    // A copy: the handler may replace itself while it runs (the shell going away).
    auto handler = terminateHandler();
    if (handler) {
        handler();
    } else {
        QCoreApplication::exit(0);
    }
}

void Application::setTerminateHandler(std::function<void()> handler) { terminateHandler() = std::move(handler); }

} // namespace velmora
