#pragma once

#include "platform/concurrency/SubjectHub.h"

namespace platform {

// A publisher that hands each sent value to the subscribers present at that moment.
// Copies share one subject. For events without a value use a unit type (std::monostate).
template <typename T>
class PassthroughSubject : public Publisher<T> {
public:
    PassthroughSubject() : PassthroughSubject(std::make_shared<SubjectHub<T>>(std::nullopt)) {}

    void send(const T& value) const { hub_->send(value); }
    void send(const Completion& completion) const { hub_->send(completion); }
    size_t subscriberCount() const { return hub_->subscriberCount(); }

private:
    explicit PassthroughSubject(std::shared_ptr<SubjectHub<T>> hub)
        : Publisher<T>([hub](Subscriber<T> subscriber) { return hub->subscribe(std::move(subscriber)); }),
          hub_(std::move(hub)) {}

    std::shared_ptr<SubjectHub<T>> hub_;
};

} // namespace platform
