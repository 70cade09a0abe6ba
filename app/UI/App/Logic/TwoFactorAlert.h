#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// The small modal two-factor alert: a title, a subtitle, a primary button and an optional
// secondary one, each with an optional action.
struct TwoFactorAlert {
    enum class Parent { none, preferencesWindow };

    Parent parent = Parent::none;
    std::string title;
    std::string subtitle;
    std::string primaryTitle;
    std::function<void()> primaryAction;
    std::optional<std::string> secondaryTitle;
    std::function<void()> secondaryAction;
};

} // namespace velmora
