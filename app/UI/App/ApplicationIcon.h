#pragma once

#include <QIcon>

namespace velmora {

// The program's own picture for its windows (_NET_WM_ICON on X11, what task lists and
// window switchers show): the desktop entry's icon "velmora" from the icon theme, where the
// package installs it, else the bundle's copy (a run from the build tree). Set once on the
// application before any window is made; every window takes it from there.
class ApplicationIcon {
public:
    static QIcon make();
};

} // namespace velmora
