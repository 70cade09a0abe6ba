#pragma once

namespace velmora {

// An object that drives a part of the interface once it is started.
class Coordinator {
public:
    virtual ~Coordinator() = default;
    virtual void start() = 0;
};

} // namespace velmora
