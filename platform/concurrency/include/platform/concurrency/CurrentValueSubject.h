#pragma once

#include "platform/concurrency/SubjectHub.h"

namespace platform {

// A publisher that holds a current value: every new subscriber receives it at once, then
// every value sent after it. Copies share one subject.
template <typename T>
class CurrentValueSubject : public Publisher<T> {
public:
    explicit CurrentValueSubject(T initial) : CurrentValueSubject(std::make_shared<SubjectHub<T>>(std::move(initial))) {}

    T value() const { return *hub_->current(); }
    void send(const T& value) const { hub_->send(value); }
    void send(const Completion& completion) const { hub_->send(completion); }
    size_t subscriberCount() const { return hub_->subscriberCount(); }

private:
    explicit CurrentValueSubject(std::shared_ptr<SubjectHub<T>> hub)
        : Publisher<T>([hub](Subscriber<T> subscriber) { return hub->subscribe(std::move(subscriber)); }),
          hub_(std::move(hub)) {}

    std::shared_ptr<SubjectHub<T>> hub_;
};

} // namespace platform
