#pragma once

#include "Core/Logger/LineLogger.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The query items of a URL as name to value: a later item of the same name replaces an
// earlier one, an item without a value removes its name. None when the URL does not
// parse or has no query.
std::optional<std::map<std::string, std::string>> queryItemsDictionary(const std::string& url);

// Receives the URLs the program is opened with, holds them until launching has
// finished, and turns the sign-in callback (host "auth") into authCallbackReceived with
// the query items as user info. Used on the main queue only.
class DeepLinkManager : public std::enable_shared_from_this<DeepLinkManager> {
public:
    explicit DeepLinkManager(std::shared_ptr<LineLogger> logger = LineLogger::shared());
    virtual ~DeepLinkManager() = default;

    virtual void didFinishLaunching();
    virtual void handle(const std::vector<std::string>& urls);

    // Brings the sign-in window back to the front; set before each hand-over.
    std::function<void()> onRegainFocus;

    bool hasFinishedLaunching() const { return hasFinishedLaunching_; }
    const std::vector<std::string>& openURLsAfterLaunch() const { return openURLsAfterLaunch_; }

private:
    bool hasFinishedLaunching_ = false;
    std::vector<std::string> openURLsAfterLaunch_;
    std::shared_ptr<LineLogger> logger_;
};

} // namespace velmora
