#include "UI/Screens/LiveChat/Logic/LiveChatPagePolicy.h"

#include <algorithm>
#include <cctype>

namespace velmora {

LiveChatPagePolicy::LoadOutcome LiveChatPagePolicy::loadOutcome(const LoadEnd& end) {
    using Action = LoadOutcome::Action;
    switch (end.status) {
    case LoadEnd::Status::succeeded:
        if (end.errorPage) return {Action::keepOverlay, {}};
        return {Action::hideOverlay, {}};
    case LoadEnd::Status::stopped:
        return {Action::keepOverlay, {}};
    case LoadEnd::Status::failed:
        break;
    }
    if (end.domain != LoadEnd::Domain::httpStatusCode && end.code == abortedCode) return {Action::keepOverlay, {}};
    if (end.domain == LoadEnd::Domain::httpStatusCode) {
        return {Action::logFailure, failureLogPrefix + end.description};
    }
    return {Action::showError, end.description};
}

std::string LiveChatPagePolicy::addressFailureMessage(const std::exception_ptr& error) {
    std::string message = "Error: ";
    if (!error) return message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message += e.what();
    } catch (...) {
    }
    return message;
}

bool LiveChatPagePolicy::opensInBrowser(const std::string& scheme) {
    std::string lower = scheme;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "https" || lower == "http" || lower == "mailto";
}

std::optional<nlohmann::json> LiveChatPagePolicy::messageBody(const std::string& jsonText) {
    auto body = nlohmann::json::parse(jsonText, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    return body;
}

std::string LiveChatPagePolicy::evaluationSource(const std::string& script) {
    // The script keeps its own line so that a trailing comment in it cannot swallow the rest.
    return "(function () { try {\n" + script + "\n; return null; } catch (e) { return String(e); } })()";
}

} // namespace velmora
