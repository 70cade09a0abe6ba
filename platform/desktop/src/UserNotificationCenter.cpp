/*
 * Shows desktop notifications over the session bus and reports the user's response. The public
 * methods post tasks to one worker thread, which while it runs is the sole user of the bus
 * connection, the categories and the two id maps, so these need no lock. The worker runs the
 * queued tasks, processes bus messages, then sleeps in poll() until a post, bus traffic or an
 * sd-bus deadline wakes it. Completions and handlers are called on the main queue, and the
 * handlers have a mutex because both sides touch them.
 */
#include "platform/desktop/UserNotificationCenter.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/base/SignalStack.h"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";
// Every call to the service is bounded; a service that hangs cannot hold the queue longer.
constexpr std::uint64_t kCallTimeoutMicroseconds = 5'000'000;

std::string errorText(const sd_bus_error& error, int code) {
    // The service's own message is preferred, then the error name. The last resort negates code
    // because sd-bus returns failures as negative errno values.
    if (error.message && *error.message) return error.message;
    if (error.name && *error.name) return error.name;
    return std::strerror(-code);
}

// A variable that is set but empty counts as unset. With only XDG_RUNTIME_DIR=/run/user/1000 the
// result is "unix:path=/run/user/1000/bus"; an empty result means there is no address to try.
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::string("unix:path=") + runtime + "/bus";
    }
    return {};
}

} // namespace

// Held by shared_ptr so that blocks queued for the main queue can keep a weak reference and do
// nothing once the center is gone.
struct UserNotificationCenter::Impl : std::enable_shared_from_this<UserNotificationCenter::Impl> {
    using Task = std::function<void(Impl&)>;

    std::string address;
    std::string applicationName;

    // Shared with the main queue.
    std::mutex handlersMutex;
    ActionHandler actionHandler;
    ClosedHandler closedHandler;

    // The worker's own state.
    std::mutex tasksMutex;
    std::deque<Task> tasks;
    // Atomic because stop() sets it from another thread while the worker reads it without
    // tasksMutex.
    std::atomic<bool> stopping{false};
    int wakeFd = -1;
    std::thread worker;
    sd_bus* bus = nullptr;
    sd_bus_slot* actionSlot = nullptr;
    sd_bus_slot* closedSlot = nullptr;
    std::vector<NotificationCategory> categories;
    std::map<std::string, std::uint32_t> shownIds;      // request identifier -> the service's id
    std::map<std::uint32_t, std::string> requestOfId;   // and back

    ~Impl() { closeBus(); }

    void start() {
        // Created before the thread, which uses wakeFd without a lock.
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        worker = platform::SignalStack::thread([this] { run(); });
    }

    void stop() {
        // The order matters: the flag is set before the wake so the woken worker sees it, the join
        // ends the worker's use of the bus before it is closed, and the descriptor goes last
        // because the worker polls it. A batch already taken is finished first; tasks still queued
        // after that are not run.
        stopping = true;
        wake();
        if (worker.joinable()) worker.join();
        closeBus();
        if (wakeFd >= 0) ::close(wakeFd);
        wakeFd = -1;
    }

    void post(Task task) {
        {
            std::lock_guard lock(tasksMutex);
            tasks.push_back(std::move(task));
        }
        wake();
    }

    void wake() const {
        if (wakeFd < 0) return;
        // An eventfd keeps its count, so a wake sent before the worker reaches poll() makes that
        // poll return at once.
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    }

    void closeBus() {
        // The unref calls return null, which clears the members and lets stop() and the destructor
        // both call this. The ids are forgotten with the connection, so after a reconnect a
        // repeated request is sent as a new notification.
        if (actionSlot) actionSlot = sd_bus_slot_unref(actionSlot);
        if (closedSlot) closedSlot = sd_bus_slot_unref(closedSlot);
        if (bus) bus = sd_bus_flush_close_unref(bus);
        shownIds.clear();
        requestOfId.clear();
    }

    // Opens the bus when it is not open; the error text when it cannot be.
    std::optional<std::string> ensureBus() {
        if (bus) return std::nullopt;
        std::string target = address.empty() ? sessionBusAddress() : address;
        if (target.empty()) return std::string("No session bus: DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are not set");
        sd_bus* opened = nullptr;
        int r = sd_bus_new(&opened);
        // Each step runs only if the one before it succeeded, so r keeps the first failure. bus is
        // set only after all of them, which keeps a half-opened connection from being used.
        if (r >= 0) r = sd_bus_set_address(opened, target.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(opened, 1);
        if (r >= 0) r = sd_bus_start(opened);
        if (r < 0) {
            if (opened) sd_bus_unref(opened);
            return std::string("Cannot connect to the session bus: ") + std::strerror(-r);
        }
        bus = opened;
        // The callbacks run inside sd_bus_process() on the worker, which is why they use the maps
        // unlocked. They hold a raw pointer to this object, so closeBus() must release the slots
        // before it goes.
        sd_bus_match_signal(bus, &actionSlot, nullptr, objectPath, kInterface, "ActionInvoked", &Impl::onActionInvoked, this);
        sd_bus_match_signal(bus, &closedSlot, nullptr, objectPath, kInterface, "NotificationClosed",
                            &Impl::onNotificationClosed, this);
        return std::nullopt;
    }

    void run() {
        while (!stopping) {
            std::deque<Task> batch;
            {
                // The whole queue is taken under the lock and run outside it, so a slow bus call
                // does not block post().
                std::lock_guard lock(tasksMutex);
                batch.swap(tasks);
            }
            for (auto& task : batch) task(*this);

            if (bus) {
                int r = 0;
                // Each call handles one step, and a positive result means there may be more. It
                // must be drained before poll(), because messages already read into sd-bus's own
                // queue, for instance during a method call, no longer make the descriptor
                // readable.
                while ((r = sd_bus_process(bus, nullptr)) > 0) {
                }
                if (r < 0) closeBus();  // the bus went away; the next request opens it again
            }

            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
            nfds_t count = 1;
            // Only the bus's own reply deadlines bound the wait; otherwise a request or the bus wakes us.
            int timeoutMs = -1;
            if (bus) {
                // Asked again each round, since the wanted events change when output is waiting to
                // be sent.
                fds[1].fd = sd_bus_get_fd(bus);
                fds[1].events = static_cast<short>(sd_bus_get_events(bus));
                count = 2;
                std::uint64_t until = 0;
                if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
                    timespec now{};
                    ::clock_gettime(CLOCK_MONOTONIC, &now);
                    std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + now.tv_nsec / 1000;
                    // Rounded up so that poll() does not return just short of the deadline and
                    // spin: 1500 µs ahead gives (1500 + 999) / 1000 = 2 ms. A deadline already
                    // past gives 0.
                    std::uint64_t waitMs = until > nowUs ? (until - nowUs + 999) / 1000 : 0;
                    timeoutMs = static_cast<int>(std::min<std::uint64_t>(waitMs, INT32_MAX));
                }
            }
            ::poll(fds, count, timeoutMs);
            // One read resets the count however many wakes came in, and returns at once if there
            // were none. A task posted just before it is not lost, because the next round takes
            // the queue before it polls again.
            std::uint64_t drained = 0;
            [[maybe_unused]] auto got = ::read(wakeFd, &drained, sizeof drained);
        }
    }

    void deliver(std::function<void()> block) { DispatchQueue::main()->async(std::move(block)); }

    static int onActionInvoked(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        std::uint32_t id = 0;
        const char* action = nullptr;
        if (sd_bus_message_read(message, "us", &id, &action) < 0 || !action) return 0;
        auto found = self->requestOfId.find(id);
        if (found == self->requestOfId.end()) return 0;  // not one of ours
        std::weak_ptr<Impl> weak = self->weak_from_this();
        // action points into the message, which the block outlives, so it is copied into a string
        // here.
        self->deliver([weak, request = found->second, actionIdentifier = std::string(action)] {
            auto impl = weak.lock();
            if (!impl) return;
            ActionHandler handler;
            {
                // The handler is copied under the lock and called outside it, so it may itself set
                // a new handler without a deadlock.
                std::lock_guard lock(impl->handlersMutex);
                handler = impl->actionHandler;
            }
            if (handler) handler(request, actionIdentifier);
        });
        return 0;
    }

    static int onNotificationClosed(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        std::uint32_t id = 0;
        std::uint32_t reason = 0;
        if (sd_bus_message_read(message, "uu", &id, &reason) < 0) return 0;
        auto found = self->requestOfId.find(id);
        if (found == self->requestOfId.end()) return 0;
        std::string request = found->second;
        // A closed notification is not replaced any more: the next one with this identifier is new.
        self->requestOfId.erase(found);
        // The identifier is forgotten only if it still names this id; a newer notification under
        // the same identifier stays replaceable.
        if (auto shown = self->shownIds.find(request); shown != self->shownIds.end() && shown->second == id) {
            self->shownIds.erase(shown);
        }
        std::weak_ptr<Impl> weak = self->weak_from_this();
        self->deliver([weak, request, reason] {
            auto impl = weak.lock();
            if (!impl) return;
            ClosedHandler handler;
            {
                std::lock_guard lock(impl->handlersMutex);
                handler = impl->closedHandler;
            }
            if (handler) handler(request, reason);
        });
        return 0;
    }

    std::optional<std::string> getServerInformation() {
        if (auto error = ensureBus()) return error;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        // The reply's contents are not read: an answer at all shows that the service can be
        // reached.
        int r = sd_bus_message_new_method_call(bus, &call, serviceName, objectPath, kInterface, "GetServerInformation");
        if (r >= 0) r = sd_bus_call(bus, call, kCallTimeoutMicroseconds, &error, &reply);
        std::optional<std::string> failure;
        if (r < 0) failure = errorText(error, r);
        // The error text has been copied by now. The unref calls accept null, which call and reply
        // still are if an earlier step failed.
        sd_bus_error_free(&error);
        sd_bus_message_unref(call);
        sd_bus_message_unref(reply);
        return failure;
    }

    std::optional<std::string> notify(const NotificationRequest& request) {
        if (auto error = ensureBus()) return error;
        std::vector<NotificationAction> actions;
        for (const auto& category : categories) {
            // An unknown category leaves the notification without actions; if two share an
            // identifier, the last one wins.
            if (category.identifier == request.categoryIdentifier) actions = category.actions;
        }
        // Zero asks the service for a new notification; a known id asks it to replace that one in
        // place.
        std::uint32_t replaces = 0;
        if (auto shown = shownIds.find(request.identifier); shown != shownIds.end()) replaces = shown->second;

        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_call(bus, &call, serviceName, objectPath, kInterface, "Notify");
        if (r >= 0) {
            // The arguments follow the Notify signature: application name, id to replace, an empty
            // icon, title and body. Then come the actions as one flat list of identifier and title
            // pairs, an empty hints dictionary, and -1, which leaves the display time to the
            // service.
            r = sd_bus_message_append(call, "susss", applicationName.c_str(), replaces, "", request.title.c_str(),
                                      request.body.c_str());
        }
        if (r >= 0) r = sd_bus_message_open_container(call, 'a', "s");
        for (const auto& action : actions) {
            if (r >= 0) r = sd_bus_message_append(call, "ss", action.identifier.c_str(), action.title.c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(call);
        if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
        if (r >= 0) r = sd_bus_message_close_container(call);
        if (r >= 0) r = sd_bus_message_append(call, "i", static_cast<std::int32_t>(-1));
        if (r >= 0) r = sd_bus_call(bus, call, kCallTimeoutMicroseconds, &error, &reply);
        std::uint32_t id = 0;
        if (r >= 0) r = sd_bus_message_read(reply, "u", &id);
        std::optional<std::string> failure;
        if (r < 0) {
            failure = errorText(error, r);
        } else {
            // The service may answer a replacement with another id. If request "a" was 7 and comes
            // back as 9, then 7 is dropped, "a" maps to 9 and 9 to "a". On failure both maps stay
            // as they were.
            if (replaces != 0 && replaces != id) requestOfId.erase(replaces);
            shownIds[request.identifier] = id;
            requestOfId[id] = request.identifier;
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(call);
        sd_bus_message_unref(reply);
        return failure;
    }
};

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::current() {
    static const auto center = std::make_shared<UserNotificationCenter>();
    return center;
}

UserNotificationCenter::UserNotificationCenter(std::string busAddress, std::string applicationName)
    : impl_(std::make_shared<Impl>()) {
    // Set before start(), because the worker reads both without a lock.
    impl_->address = std::move(busAddress);
    impl_->applicationName = std::move(applicationName);
    impl_->start();
}

// Waits for the worker, so a bus call in progress can delay destruction up to its timeout.
UserNotificationCenter::~UserNotificationCenter() { impl_->stop(); }

void UserNotificationCenter::requestAuthorization(AuthorizationCompletion completion) {
    impl_->post([completion = std::move(completion)](Impl& impl) {
        auto error = impl.getServerInformation();
        if (!completion) return;
        impl.deliver([completion, error] { completion(!error, error); });
    });
}

void UserNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
    // Tasks run in the order posted, so a notification added after this call sees the new
    // categories.
    impl_->post([categories = std::move(categories)](Impl& impl) { impl.categories = categories; });
}

void UserNotificationCenter::add(NotificationRequest request, AddCompletion completion) {
    impl_->post([request = std::move(request), completion = std::move(completion)](Impl& impl) {
        auto error = impl.notify(request);
        if (!completion) return;
        impl.deliver([completion, error] { completion(error); });
    });
}

void UserNotificationCenter::setActionHandler(ActionHandler handler) {
    // Handlers are looked up when a block runs on the main queue, so a new one also receives
    // signals that are already queued.
    std::lock_guard lock(impl_->handlersMutex);
    impl_->actionHandler = std::move(handler);
}

void UserNotificationCenter::setClosedHandler(ClosedHandler handler) {
    std::lock_guard lock(impl_->handlersMutex);
    impl_->closedHandler = std::move(handler);
}

} // namespace platform
