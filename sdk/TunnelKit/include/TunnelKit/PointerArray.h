#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace tunnelkit {

template <typename T>
class PointerArray;

// Hands out a snapshot of a PointerArray's live members, taken when iteration began.
template <typename T>
struct PointerArrayIterator {
    std::vector<std::shared_ptr<T>> sequence;
    size_t current = 0;

    std::shared_ptr<T> next() {
        const size_t index = current++;
        return index < sequence.size() ? sequence[index] : nullptr;
    }
};

// A list of observers held weakly, in the order added; an observer that goes away drops
// out. Iteration works on a snapshot, so observers may come and go during a notification
// loop. Not locked: one instance is used from one thread at a time.
template <typename T>
class PointerArray {
public:
    void add(const std::shared_ptr<T>& element) { pointers_.push_back(element); }

    // Removes the first entry that is this very object; nothing when there is none.
    void remove(const std::shared_ptr<T>& element) {
        compact();
        for (size_t index = 0; index < pointers_.size(); ++index) {
            auto object = pointers_[index].lock();
            if (object && object.get() == element.get()) {
                pointers_.erase(pointers_.begin() + static_cast<std::ptrdiff_t>(index));
                return;
            }
        }
    }

    // Drops the entries whose objects are gone.
    void compact() {
        std::erase_if(pointers_, [](const std::weak_ptr<T>& p) { return p.expired(); });
    }

    PointerArrayIterator<T> makeIterator() {
        compact();
        PointerArrayIterator<T> iterator;
        for (const auto& pointer : pointers_) {
            if (auto object = pointer.lock()) iterator.sequence.push_back(std::move(object));
        }
        return iterator;
    }
    std::vector<std::shared_ptr<T>> allObjects() { return makeIterator().sequence; }

    size_t underestimatedCount() const { return 0; }
    // Entries held now, released ones included until the next compaction.
    size_t count() const { return pointers_.size(); }

private:
    std::vector<std::weak_ptr<T>> pointers_;
};

} // namespace tunnelkit
