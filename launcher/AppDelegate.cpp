/*
 * Starts the application unless it already runs, then leaves the launcher waiting for the
 * application's notification. applicationDidFinishLaunching makes the decisions and terminate is
 * the shared way out; both reach the system only through the Environment callbacks. The held
 * observer token is the state that means waiting.
 */
#include "AppDelegate.h"

#include <sstream>
#include <vector>

namespace velmoralauncher {

AppDelegate::AppDelegate(Environment environment) : environment_(std::move(environment)) {}

std::string AppDelegate::mainApplicationIdentifier(const std::string& ownIdentifier) {
    std::vector<std::string> pieces;
    std::stringstream stream(ownIdentifier);
    std::string piece;
    while (std::getline(stream, piece, '.')) {
        if (!piece.empty()) pieces.push_back(piece);
    }
    // A single piece leaves nothing here, so an identifier without dots gives an empty result.
    if (!pieces.empty()) pieces.pop_back();
    std::string joined;
    for (const auto& p : pieces) {
        if (!joined.empty()) joined += '.';
        joined += p;
    }
    return joined;
}

void AppDelegate::applicationDidFinishLaunching() {
    auto own = environment_.bundleIdentifier();
    if (!own) {
        // Without an identifier there is nothing to look for; the launcher stays.
        return;
    }
    const std::string mainIdentifier = mainApplicationIdentifier(*own);
    if (environment_.isRunning(mainIdentifier)) {
        terminate(std::nullopt);
        return;
    }
    // Registered before the launch, so that an application that finishes quickly cannot post
    // before anyone listens.
    observer_ = environment_.observe(terminateNotification, mainIdentifier,
                                     [this](const std::string& object) { terminate(object); });
    if (!environment_.launch(environment_.applicationPath())) {
        terminate(std::nullopt);
    }
}

void AppDelegate::terminate(const std::optional<std::string>& notificationObject) {
    observer_.remove();
    auto sender = notificationObject;
    if (!sender) {
        sender = environment_.bundleIdentifier().value_or("");
    }
    environment_.terminate(*sender);
}

} // namespace velmoralauncher
