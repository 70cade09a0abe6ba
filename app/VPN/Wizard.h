#pragma once

#include <functional>

namespace velmora {

// A one-shot guided dialogue; the completion, when given, runs once the user has finished it.
class Wizard {
public:
    virtual ~Wizard() = default;
    virtual void start(std::function<void()> completion) = 0;
};

} // namespace velmora
