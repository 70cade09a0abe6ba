#pragma once

#include <QPalette>
#include <QString>

class QWidget;

namespace velmora {

// The one dark look (ThemeColors) handed to Qt, for the windows that hold standard
// controls: pop-up buttons and their menus, lists, check boxes, radio buttons, push
// buttons, a window's toolbar of tabs, scroll bars and alerts. The toolkit's own controls
// draw themselves from the same colours.
//
// Two layers, because Qt stops handing a window's palette down to any view that has a
// style sheet: the palette goes on the window and reaches every plain view, check box,
// radio button and scroll bar in it; the style sheet goes only on the controls the palette
// alone leaves bare (push buttons, pop-up buttons, lists, tool buttons, toolbars), each of
// which it styles completely.
class WindowTheme {
public:
    // Every colour role Qt's style reads, enabled and disabled; opaque where the style
    // would otherwise blend a translucent role with something of its own.
    static QPalette palette();
    // The rules for those controls. A control with a style sheet of its own keeps it.
    static QString styleSheet();
    // The window's background and the palette every view in it inherits.
    static void apply(QWidget* window);
    // The rules on one control (and what it holds: a pop-up button's menu, a toolbar's
    // buttons); check boxes and radio buttons get the theme's own drawing of their marks
    // instead. Nothing for a control that has rules of its own.
    static void styleControl(QWidget* control);
    // An alert (a message box): a window of standard controls only, so both; and its texts
    // at least alertTextWidth wide, where Qt's own sizing wraps a sentence into a narrow
    // column. Call it once the alert has its texts.
    static void applyToAlert(QWidget* alert);
    static constexpr int alertTextWidth = 360;

private:
    static QString makeStyleSheet();
};

} // namespace velmora
