#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// A question a settings screen asks before it changes something that affects a running
// tunnel: shown as a sheet on the screen's window; each button runs its action.
struct SettingsConfirmation {
    enum class Style { warning, informational, critical };

    std::string message;          // the sheet's title line
    std::string informativeText;  // the sheet's body
    Style style = Style::warning;
    std::vector<std::pair<std::string, std::function<void()>>> buttons;
};

} // namespace velmora
