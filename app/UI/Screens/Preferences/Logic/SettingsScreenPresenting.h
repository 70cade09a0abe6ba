#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// What a settings screen's decisions ask of its view: rebuild the rows, and the standard
// sheets on the screen's window (nothing is shown while the screen is in no window).
class SettingsScreenPresenting {
public:
    enum class Style { warning, informational, critical };
    using Button = std::pair<std::string, std::function<void()>>;

    virtual ~SettingsScreenPresenting() = default;
    virtual void reloadSettings() = 0;
    // One "close" button.
    virtual void presentAlertSheet(const std::string& title, const std::string& message, Style style) = 0;
    // The buttons in order; the chosen one's action runs.
    virtual void presentConfirmationSheet(const std::string& title, const std::string& message, Style style,
                                          std::vector<Button> buttons) = 0;
};

} // namespace velmora
