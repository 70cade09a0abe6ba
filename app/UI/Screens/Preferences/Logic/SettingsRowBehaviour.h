#pragma once

#include "Common/Logic/LabelStyleGroup.h"
#include "platform/concurrency/Clock.h"

#include <functional>
#include <memory>

namespace velmora {

// The decisions the settings rows share, apart from their widgets.
class SettingsRowBehaviour {
public:
    // A toggle reports its state this long after the change, so a quick double flip reports
    // the state the member left it in.
    static constexpr platform::Duration toggleReportDelay = std::chrono::milliseconds(300);
    // The alpha of a row's texts while it is disabled.
    static constexpr double disabledAlpha = 0.4;

    static double alpha(bool enabled) { return enabled ? 1.0 : disabledAlpha; }

    // A radio row clicked anywhere flips its button: on becomes off (the action still runs).
    static bool radioStateAfterClick(bool isOn) { return !isOn; }

    // Schedules on the main queue, after toggleReportDelay on the shared clock, a report of
    // the control's state at that moment. The row holds the returned token; once the token
    // is gone the report does nothing (the row went away).
    using Token = std::shared_ptr<int>;
    static void scheduleToggleReport(const Token& row, std::function<bool()> readState,
                                     std::function<void(bool)> action);

    // The row-wide click: press, drag (out of the content loses the press), release.
    class Click {
    public:
        void mouseDown(bool enabled) {
            if (enabled) highlighted_ = true;
        }
        void mouseDragged(bool enabled, bool insideContent) {
            if (enabled && !insideContent) highlighted_ = false;
        }
        // True when the release completes a click; the press is cleared either way.
        bool mouseUp(bool enabled) {
            if (!enabled) return false;
            bool clicked = highlighted_;
            highlighted_ = false;
            return clicked;
        }
        bool isHighlighted() const { return highlighted_; }

    private:
        bool highlighted_ = false;
    };
};

// The text styles of the rows, made once.
class SettingsRowStyles {
public:
    static const LabelStyleGroup& sectionTitle();
    static const LabelStyleGroup& rowTitle();
    static const LabelStyleGroup& rowSubtitle();
    static const LabelStyleGroup& warningTitle();
    // Body lines of a warning: "b" in semibold.
    static const LabelStyleGroup& warningBody();
};

} // namespace velmora
