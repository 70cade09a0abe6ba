#pragma once

#include "UI/Screens/LiveChat/Logic/LiveChatLoadingState.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <string>

namespace velmora {

// The chat view's decisions about its page, apart from the web engine: what a load's end
// does to the overlay, which links leave for the desktop's browser, which page messages
// reach the bridge, and how a script is run so that its failure comes back as text.
class LiveChatPagePolicy {
public:
    // A load's end as the web engine reports it.
    struct LoadEnd {
        enum class Status { succeeded, stopped, failed };
        enum class Domain { none, connection, certificate, http, httpStatusCode, other };
        Status status = Status::succeeded;
        Domain domain = Domain::none;
        int code = 0;
        std::string description;
        // The engine's own page about a failure, shown in the chat page's place.
        bool errorPage = false;
    };
    // What the view does about it.
    struct LoadOutcome {
        enum class Action { keepOverlay, hideOverlay, showError, logFailure };
        Action action = Action::keepOverlay;
        // The overlay's new state (showError) or the log line (logFailure).
        std::string text;
    };

    static constexpr int abortedCode = -3;  // the engine's "request aborted" (a network error, not a status)
    static constexpr const char* failureLogPrefix = "[LiveChatViewController] WebView did fail navigation with error: ";

    // A cancelled load leaves the overlay as it was, and so does the engine's own error page
    // arriving; a page the server answered with an error status was shown, so it is only
    // logged; every other failure covers the page.
    static LoadOutcome loadOutcome(const LoadEnd& end);

    // The overlay's text when the chat address could not be had: "Error: " and the
    // failure's description (nothing after the prefix without one).
    static std::string addressFailureMessage(const std::exception_ptr& error);

    // Links the page hands to the desktop: web and mail addresses only, so that a page
    // never makes the desktop run a handler of some other scheme (a file, a program).
    static bool opensInBrowser(const std::string& scheme);

    // The body of a page message, when it is a dictionary; anything else is dropped.
    static std::optional<nlohmann::json> messageBody(const std::string& jsonText);

    // The script wrapped so that its evaluation answers null, or the text of what it threw.
    static std::string evaluationSource(const std::string& script);
};

} // namespace velmora
