#pragma once

namespace velmora {

// The application coordinator's status-bar popover, closed and shown again around a
// window that must not sit behind it.
class PopoverDelegate {
public:
    virtual ~PopoverDelegate() = default;
    virtual void closePopover() = 0;
    virtual void showPopover() = 0;
};

} // namespace velmora
