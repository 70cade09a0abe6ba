#pragma once

namespace velmora {

// How tall the popover is: as tall as what it shows (the status panel, the rows of the
// list, the action bar and the banners), so one gateway leaves no empty area under it, and
// never taller than `maximum`; from there on the list scrolls.
class PopoverHeight {
public:
    static constexpr int maximum = 480;

    // otherParts: everything but the list; listContent: all of the list's rows.
    static int height(int otherParts, int listContent);
    static bool listScrolls(int otherParts, int listContent);
};

} // namespace velmora
