#pragma once

namespace velmora {

// An on/off control that a settings row can drive without knowing which control it is:
// a switch or the toolkit's toggle button.
class StateControllable {
public:
    virtual ~StateControllable() = default;
    virtual bool isOn() const = 0;
    virtual void setOn(bool on) = 0;
};

} // namespace velmora
