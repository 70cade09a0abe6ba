#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// A weakly held object: empty once the object is gone.
template <typename T>
class WeakWrapper {
public:
    explicit WeakWrapper(std::weak_ptr<T> value) : value(std::move(value)) {}
    std::weak_ptr<T> value;
};

// An ordered list of weakly held delegates. Used on the main queue only, so not locked.
template <typename Delegate>
class MulticastDelegate {
public:
    void add(const std::shared_ptr<Delegate>& delegate) { weakDelegates.emplace_back(delegate); }

    // Runs the action once on each live delegate, in order, and forgets the ones that are gone.
    void invoke(const std::function<void(Delegate&)>& action) {
        std::vector<std::shared_ptr<Delegate>> live;
        live.reserve(weakDelegates.size());
        weakDelegates.erase(std::remove_if(weakDelegates.begin(), weakDelegates.end(),
                                           [&live](const WeakWrapper<Delegate>& wrapper) {
                                               auto strong = wrapper.value.lock();
                                               if (!strong) return true;
                                               live.push_back(std::move(strong));
                                               return false;
                                           }),
                            weakDelegates.end());
        for (const auto& delegate : live) action(*delegate);
    }

    std::vector<WeakWrapper<Delegate>> weakDelegates;
};

} // namespace velmora
