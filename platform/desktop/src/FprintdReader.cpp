/*
 * Talks to the fingerprint service over sd-bus: finds the default reader, asks whether the user
 * has enrolled fingers, and runs a whole verification. A verification looks up the reader,
 * subscribes to its signals, claims it, starts the scan, and then loops until something ends it.
 * The signal handlers only record what they hear in a Heard on the stack of verify, and the loop
 * acts on it afterwards. Stopping the scan, releasing the reader and dropping the subscriptions
 * come last, in that order.
 */
#include "FprintdReader.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

namespace platform {

namespace {

constexpr const char* kService = "net.reactivated.Fprint";
constexpr const char* kManagerPath = "/net/reactivated/Fprint/Manager";
constexpr const char* kManager = "net.reactivated.Fprint.Manager";
constexpr const char* kDevice = "net.reactivated.Fprint.Device";
constexpr const char* kNoEnrolledPrints = "net.reactivated.Fprint.Error.NoEnrolledPrints";

// The floor of one millisecond matters because sd-bus takes a time-out of 0 as its own default: 0
// ms becomes 1000 microseconds here, and 5 s becomes 5000000.
uint64_t usec(std::chrono::milliseconds duration) {
    return static_cast<uint64_t>(std::max<std::int64_t>(duration.count(), 1)) * 1000u;
}

std::string errorText(const sd_bus_error& error, int r) {
    if (error.message && *error.message) return error.message;
    return std::strerror(r < 0 ? -r : r);
}

LAError notAvailable(const std::string& why) {
    return LAError{LAErrorCode::biometryNotAvailable, "Biometric authentication is not available: " + why};
}

// What the match handlers collect between two rounds of the loop.
struct Heard {
    struct Status {
        std::string result;
        bool done = false;
    };
    std::deque<Status> statuses;
    bool serviceGone = false;
    // The unique bus name that held the service name when the verification began.
    std::string owner;
};

// Runs inside sd_bus_process, so it only queues the status. The text belongs to the message and is
// copied into the queue; done is an int because sd-bus reads a D-Bus boolean into one.
int onVerifyStatus(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* heard = static_cast<Heard*>(userdata);
    const char* result = nullptr;
    int done = 0;
    if (sd_bus_message_read(message, "sb", &result, &done) >= 0 && result) {
        heard->statuses.push_back({result, done != 0});
    }
    return 0;
}

int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* heard = static_cast<Heard*>(userdata);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0 || !name) return 0;
    // The service left (or was replaced): the reader it claimed for us is no more.
    if (std::strcmp(name, kService) == 0 && heard->owner == (before ? before : "")) heard->serviceGone = true;
    return 0;
}

// Maps the results after which the same scan goes on and the user only needs a hint. Anything else
// gives nullopt, and verify decides by the done flag.
std::optional<FingerprintScan> scanOf(const std::string& result) {
    if (result == "verify-retry-scan") return FingerprintScan::retryScan;
    if (result == "verify-swipe-too-short") return FingerprintScan::swipeTooShort;
    if (result == "verify-finger-not-centered") return FingerprintScan::fingerNotCentered;
    if (result == "verify-remove-and-retry") return FingerprintScan::removeAndRetry;
    return std::nullopt;
}

} // namespace

FprintdReader::FprintdReader(sd_bus* bus, std::string userName, std::chrono::milliseconds callTimeout)
    : bus_(bus), userName_(std::move(userName)), callTimeout_(callTimeout) {}

// Success is judged by a non-empty path, so the caller must pass in an empty string. On failure
// error is set.
bool FprintdReader::defaultDevice(std::string& path, std::optional<LAError>& error) {
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus_, &m, kService, kManagerPath, kManager, "GetDefaultDevice");
    if (r >= 0) r = sd_bus_call(bus_, m, usec(callTimeout_), &e, &reply);
    const char* object = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &object);
    if (r >= 0 && object) {
        // The object path points into the reply and has to be copied before the reply is released
        // below.
        path = object;
    } else {
        // No service (nothing installed), no reader, or no answer: all mean no biometrics here.
        error = notAvailable(errorText(e, r));
    }
    sd_bus_error_free(&e);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return !path.empty();
}

// Calls a reader method with one string argument, or with none when text is null. Either error
// pointer may be null when the caller does not care, as in the clean-up calls; both are written
// only on failure.
bool FprintdReader::call(const std::string& path, const char* member, const char* text, std::string* errorName,
                         std::string* errorMessage) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, kService, path.c_str(), kDevice, member);
    if (r >= 0 && text) r = sd_bus_message_append(m, "s", text);
    if (r >= 0) r = sd_bus_call(bus_, m, usec(callTimeout_), &e, &reply);
    if (r < 0) {
        if (errorName) *errorName = e.name ? e.name : "";
        if (errorMessage) *errorMessage = errorText(e, r);
    }
    sd_bus_error_free(&e);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return r >= 0;
}

std::optional<LAError> FprintdReader::availability() {
    std::string path;
    std::optional<LAError> error;
    if (!defaultDevice(path, error)) return error;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, kService, path.c_str(), kDevice, "ListEnrolledFingers");
    if (r >= 0) r = sd_bus_message_append(m, "s", userName_.c_str());
    if (r >= 0) r = sd_bus_call(bus_, m, usec(callTimeout_), &e, &reply);
    bool any = false;
    if (r >= 0) {
        char** fingers = nullptr;
        if (sd_bus_message_read_strv(reply, &fingers) >= 0 && fingers) {
            any = fingers[0] != nullptr;
            // The list read by sd_bus_message_read_strv belongs to the caller, so each string is
            // freed and then the array itself.
            for (char** f = fingers; *f; ++f) free(*f);
            free(fingers);
        }
    }
    // Having no enrolled prints may arrive as an error or as an empty list. The named error is let
    // past this branch, and since any is still false it ends as biometryNotEnrolled like the empty
    // list.
    if (r < 0 && !sd_bus_error_has_name(&e, kNoEnrolledPrints)) {
        error = notAvailable(errorText(e, r));
    } else if (!any) {
        error = LAError{LAErrorCode::biometryNotEnrolled, "No fingers are enrolled with the fingerprint reader."};
    }
    sd_bus_error_free(&e);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return error;
}

FprintdReader::Result FprintdReader::verify(const Verification& v) {
    Result result;
    std::string path;
    // This call goes first because it can make the bus start the service; only then is there an
    // owner name to look up.
    if (!defaultDevice(path, result.error)) return result;

    Heard heard;
    {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const char* owner = nullptr;
        int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetNameOwner", &e, &reply, "s", kService);
        if (r >= 0) r = sd_bus_message_read(reply, "s", &owner);
        if (r >= 0 && owner) heard.owner = owner;
        sd_bus_error_free(&e);
        sd_bus_message_unref(reply);
        if (heard.owner.empty()) {
            result.error = notAvailable("the fingerprint service is not running");
            return result;
        }
    }
    // Signals of this reader, from this very service, and the service's departure. The
    // matches are in place before the scan starts, so no status is missed.
    sd_bus_slot* statusSlot = nullptr;
    sd_bus_slot* ownerSlot = nullptr;
    const std::string ownerRule = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                              "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                                  kService + "'";
    // The status match uses the unique owner name, so a service that takes over the name later is
    // not heard. If the first match fails the second is not tried, and releasing a null slot does
    // nothing.
    if (sd_bus_match_signal(bus_, &statusSlot, heard.owner.c_str(), path.c_str(), kDevice, "VerifyStatus",
                            onVerifyStatus, &heard) < 0 ||
        sd_bus_add_match(bus_, &ownerSlot, ownerRule.c_str(), onOwnerChanged, &heard) < 0) {
        sd_bus_slot_unref(statusSlot);
        sd_bus_slot_unref(ownerSlot);
        result.error = notAvailable("the bus refused to pass on the reader's signals");
        return result;
    }

    std::string errorName;
    std::string errorMessage;
    bool claimed = call(path, "Claim", userName_.c_str(), &errorName, &errorMessage);
    bool scanning = false;
    if (!claimed) {
        // The scan is started only after a successful claim. The two flags record how far this
        // got, and the clean-up at the end undoes just that much.
        result.error = notAvailable("the fingerprint reader could not be claimed: " + errorMessage);
    } else if (!(scanning = call(path, "VerifyStart", "any", &errorName, &errorMessage))) {
        result.error = errorName == kNoEnrolledPrints
                           ? LAError{LAErrorCode::biometryNotEnrolled, "No fingers are enrolled with the fingerprint reader."}
                           : LAError{LAErrorCode::authenticationFailed, "The fingerprint check did not start: " + errorMessage};
    }

    if (scanning) {
        // One deadline covers the whole check; starting the scan again after a failed try does not
        // extend it.
        const auto deadline = std::chrono::steady_clock::now() + v.timeout;
        int tries = 0;
        bool finished = false;
        auto fail = [&](LAErrorCode code, const std::string& text) {
            result.outcome = Outcome::failed;
            result.error = LAError{code, text};
            finished = true;
        };
        while (!finished) {
            int r;
            // One call handles at most one message, so it is repeated until none is left. A
            // message already read into the connection's queue would not make the descriptor
            // readable for the poll below.
            do {
                r = sd_bus_process(bus_, nullptr);
            } while (r > 0);
            if (r < 0) {
                heard.serviceGone = true;  // our own connection broke: nothing more will come
            }
            // Statuses are handled before the service's departure, the sheet's choice and the
            // deadline, so a match that has already arrived wins over all three.
            while (!heard.statuses.empty() && !finished) {
                const auto status = heard.statuses.front();
                heard.statuses.pop_front();
                if (status.result == "verify-match") {
                    result.outcome = Outcome::match;
                    result.error.reset();
                    finished = true;
                } else if (status.result == "verify-no-match") {
                    // With maximumTries at 3, the first and second mismatch start a new scan and
                    // the third fails the check. Hints such as a swipe that was too short do not
                    // count as tries.
                    if (++tries >= v.maximumTries) {
                        fail(LAErrorCode::authenticationFailed, "The fingerprint was not recognized.");
                    } else {
                        // The reader waits for the next try, as the desktop's own login does.
                        if (v.onScan) v.onScan(FingerprintScan::noMatch);
                        // The finished scan has to be stopped before the reader accepts another
                        // start; the claim is kept in between.
                        call(path, "VerifyStop", nullptr, nullptr, nullptr);
                        if (!call(path, "VerifyStart", "any", nullptr, &errorMessage)) {
                            // No scan is running now, so the clean-up skips VerifyStop but still
                            // releases the claim.
                            scanning = false;
                            fail(LAErrorCode::authenticationFailed, "The fingerprint check did not start again: " +
                                                                         errorMessage);
                        }
                    }
                } else if (status.result == "verify-disconnected") {
                    fail(LAErrorCode::biometryNotAvailable, "The fingerprint reader was disconnected.");
                } else if (auto scan = scanOf(status.result)) {
                    if (v.onScan) v.onScan(*scan);
                } else if (status.done) {
                    fail(LAErrorCode::authenticationFailed, "The fingerprint reader failed (" + status.result + ").");
                }
            }
            if (finished) break;
            if (heard.serviceGone) {
                fail(LAErrorCode::systemCancel, "The fingerprint service stopped.");
                break;
            }
            if (v.choice) {
                if (auto choice = v.choice()) {
                    result.outcome = *choice == LAPrompt::Choice::fallback ? Outcome::fallback : Outcome::cancel;
                    result.error.reset();
                    break;
                }
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                fail(LAErrorCode::systemCancel, "The fingerprint check timed out.");
                break;
            }
            // The cast drops fractions, so one is added: with 0.4 ms left the wait is 1 ms instead
            // of 0, which would make the loop spin until the deadline.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                             {v.wakeDescriptor, POLLIN, 0}};
            // Without a wake descriptor only the bus is polled, and a choice is then noticed when
            // the bus or the deadline wakes the loop. An interrupted poll just starts another
            // round.
            if (::poll(fds, v.wakeDescriptor >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(wait, INT32_MAX))) < 0 &&
                errno != EINTR) {
                fail(LAErrorCode::systemCancel, "The fingerprint check could not wait for the reader.");
            }
        }
    }

    // A service that is gone took the claim with it; otherwise the reader is handed back.
    if (!heard.serviceGone) {
        if (scanning) call(path, "VerifyStop", nullptr, nullptr, nullptr);
        if (claimed) call(path, "Release", nullptr, nullptr, nullptr);
    }
    // The matches hold the address of heard, so they must be removed before it goes out of scope.
    sd_bus_slot_unref(statusSlot);
    sd_bus_slot_unref(ownerSlot);
    return result;
}

} // namespace platform
