#pragma once

#include "platform/concurrency/DispatchQueue.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// User info of a notification: typed values by key. A value reads back only as the
// type it was posted with, so a number never reads as a text.
class UserInfo {
public:
    UserInfo() = default;
    UserInfo(std::initializer_list<std::pair<const std::string, std::any>> values) : values_(values) {}

    template <typename T>
    std::optional<T> get(const std::string& key) const {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        if (const T* value = std::any_cast<T>(&it->second)) return *value;
        return std::nullopt;
    }
    bool contains(const std::string& key) const { return values_.count(key) != 0; }
    void set(const std::string& key, std::any value) { values_[key] = std::move(value); }
    bool empty() const { return values_.empty(); }
    size_t size() const { return values_.size(); }
    const std::map<std::string, std::any>& values() const { return values_; }

private:
    std::map<std::string, std::any> values_;
};

struct Notification {
    std::string name;
    std::any object;                    // empty when the post names no object
    std::optional<UserInfo> userInfo;   // absent when the post carries none

    template <typename T>
    std::optional<T> objectAs() const {
        if (const T* value = std::any_cast<T>(&object)) return *value;
        return std::nullopt;
    }
};

// Removing the token (or letting its last copy go) removes the observer.
class ObserverToken {
public:
    ObserverToken() = default;
    explicit ObserverToken(std::function<void()> remove);
    ~ObserverToken();
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    void remove();
    explicit operator bool() const { return static_cast<bool>(remove_); }

private:
    std::function<void()> remove_;
};

// The process's notification centre. post() delivers synchronously on the posting
// thread, in the order the observers were added; an observer added with a queue gets
// its block run on that queue instead. Observers added or removed during a post take
// effect from the next post.
class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // An empty name observes every notification.
    [[nodiscard]] ObserverToken addObserver(const std::string& name, QueuePtr queue, Block block);
    [[nodiscard]] ObserverToken addObserver(const std::string& name, Block block) {
        return addObserver(name, nullptr, std::move(block));
    }
    // Observer tied to a target: it is dropped once the target is gone, and the block
    // gets the live target.
    template <typename T>
    void addObserver(const std::weak_ptr<T>& target, const std::string& name,
                     std::function<void(T&, const Notification&)> block) {
        addTargetObserver(name, target, [target, block = std::move(block)](const Notification& n) {
            if (auto strong = target.lock()) block(*strong, n);
        });
    }
    // Removes every observer tied to the target.
    void removeObserver(const void* target);

    void post(const std::string& name, std::any object = {}, std::optional<UserInfo> userInfo = std::nullopt);
    void post(const Notification& notification);

    size_t observerCount() const;

private:
    struct Observer {
        uint64_t id;
        std::string name;
        QueuePtr queue;
        Block block;
        const void* target = nullptr;
        std::function<bool()> targetAlive;
    };
    template <typename T>
    void addTargetObserver(const std::string& name, const std::weak_ptr<T>& target, Block block) {
        addTargetObserverImpl(name, target.lock().get(), [target] { return !target.expired(); }, std::move(block));
    }
    void addTargetObserverImpl(const std::string& name, const void* target, std::function<bool()> alive, Block block);
    void removeById(uint64_t id);

    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<std::shared_ptr<Observer>>> observers_ =
        std::make_shared<const std::vector<std::shared_ptr<Observer>>>();
    uint64_t nextId_ = 1;
};

} // namespace platform
