/*
 * Asks polkit over D-Bus whether this process may perform one action, and turns the reply into an
 * LAError or no error. Both public methods go through check, which builds the CheckAuthorization
 * call, waits for the reply and reads it: availability forbids interaction and so gets an
 * immediate verdict, while authenticate allows it and may wait for a password dialog. The calls
 * block the calling thread for up to the given timeout. When authenticate times out, it sends a
 * second call that withdraws the first by its cancellation id.
 */
#include "PolkitAuthority.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.PolicyKit1";
constexpr const char* kPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthority = "org.freedesktop.PolicyKit1.Authority";
// Bit in the flags of CheckAuthorization; with 0 the authority does not ask and reports a
// challenge instead.
constexpr std::uint32_t kAllowUserInteraction = 1;

// Converts to the microseconds sd-bus expects. The floor of 1 ms matters because sd_bus_call takes
// 0 as its default timeout: 250 ms gives 250000, while 0 or -5 ms gives 1000.
uint64_t usec(std::chrono::milliseconds duration) {
    return static_cast<uint64_t>(std::max<std::int64_t>(duration.count(), 1)) * 1000u;
}

} // namespace

PolkitAuthority::PolkitAuthority(sd_bus* bus, std::string action) : bus_(bus), action_(std::move(action)) {}

std::optional<PolkitAuthority::Answer> PolkitAuthority::check(bool interactive, std::chrono::milliseconds timeout,
                                                              const std::string& cancellationId, std::string& error,
                                                              bool& timedOut) {
    // The name belongs to the bus connection and must not be freed here.
    const char* self = nullptr;
    if (sd_bus_get_unique_name(bus_, &self) < 0 || !self) {
        error = "no name on the bus";
        return std::nullopt;
    }
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    // From here on r carries the first failure: each step runs only if the ones before it
    // succeeded, and the cleanup at the end is reached either way.
    int r = sd_bus_message_new_method_call(bus_, &m, kService, kPath, kAuthority, "CheckAuthorization");
    // The subject is a kind plus a dictionary; the 1 is its number of entries, here "name" with a
    // string value.
    if (r >= 0) r = sd_bus_message_append(m, "(sa{sv})", "system-bus-name", 1, "name", "s", self);
    if (r >= 0) r = sd_bus_message_append(m, "s", action_.c_str());
    // The action's details, sent as a dictionary with no entries.
    if (r >= 0) r = sd_bus_message_append(m, "a{ss}", 0);
    if (r >= 0) r = sd_bus_message_append(m, "us", interactive ? kAllowUserInteraction : 0u, cancellationId.c_str());
    if (r >= 0) r = sd_bus_call(bus_, m, usec(timeout), &e, &reply);
    std::optional<Answer> answer;
    if (r >= 0) {
        Answer a;
        // sd-bus writes a D-Bus boolean as an int, so reading into a bool would overrun it.
        int authorized = 0;
        int challenge = 0;
        r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
        if (r >= 0) r = sd_bus_message_read(reply, "bb", &authorized, &challenge);
        if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "{ss}");
        while (r >= 0) {
            const char* key = nullptr;
            const char* value = nullptr;
            // Gives a positive number for an entry, 0 at the end of the array and a negative
            // error. Storing it in r makes the end count as success and an error as an unreadable
            // answer.
            int entry = sd_bus_message_read(reply, "{ss}", &key, &value);
            if (entry <= 0) {
                r = entry;
                break;
            }
            if (key && value && std::strcmp(key, "polkit.dismissed") == 0 && std::strcmp(value, "true") == 0) {
                a.dismissed = true;
            }
        }
        if (r >= 0) {
            a.authorized = authorized != 0;
            a.challenge = challenge != 0;
            answer = a;
        } else {
            error = "the authority's answer could not be read";
        }
    } else {
        // A timeout can show up as a local errno or as a named bus error, so both forms are
        // tested.
        timedOut = r == -ETIMEDOUT || sd_bus_error_has_name(&e, SD_BUS_ERROR_TIMEOUT) ||
                   sd_bus_error_has_name(&e, SD_BUS_ERROR_NO_REPLY);
        // The text is copied into error before sd_bus_error_free releases it.
        error = e.message && *e.message ? e.message : std::strerror(-r);
    }
    sd_bus_error_free(&e);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return answer;
}

std::optional<LAError> PolkitAuthority::availability(std::chrono::milliseconds timeout) {
    std::string error;
    bool timedOut = false;
    auto answer = check(false, timeout, "", error, timedOut);
    if (!answer) {
        return LAError{LAErrorCode::biometryNotAvailable, "The account password cannot be asked here: " + error};
    }
    // A challenge without authorization is good enough here: it means that the password could be
    // asked for.
    if (!answer->authorized && !answer->challenge) {
        return LAError{LAErrorCode::biometryNotAvailable, "The account password cannot be asked here: not allowed."};
    }
    return std::nullopt;
}

std::optional<LAError> PolkitAuthority::authenticate(std::chrono::milliseconds timeout) {
    static std::atomic<unsigned> counter{0};
    // Unique within the process through the counter and across running processes through the pid;
    // the first call in process 4711 ends in "4711-1".
    const std::string cancellationId =
        "velmora-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1) + 1);
    std::string error;
    bool timedOut = false;
    auto answer = check(true, timeout, cancellationId, error, timedOut);
    if (!answer) {
        if (timedOut) {
            // The dialog may still be open: the authority is asked to take it down.
            sd_bus_error e = SD_BUS_ERROR_NULL;
            sd_bus_message* m = nullptr;
            if (sd_bus_message_new_method_call(bus_, &m, kService, kPath, kAuthority, "CancelCheckAuthorization") >= 0 &&
                sd_bus_message_append(m, "s", cancellationId.c_str()) >= 0) {
                // The result is ignored, since the caller gets the timeout either way. Its own
                // limit of two seconds keeps this call from adding a long wait.
                sd_bus_call(bus_, m, usec(std::chrono::seconds(2)), &e, nullptr);
            }
            sd_bus_error_free(&e);
            sd_bus_message_unref(m);
            return LAError{LAErrorCode::systemCancel, "The password check timed out."};
        }
        return LAError{LAErrorCode::biometryNotAvailable, "The account password cannot be asked here: " + error};
    }
    if (answer->authorized) return std::nullopt;
    // With interaction allowed, a challenge is answered only when no agent could ask.
    if (answer->challenge) {
        return LAError{LAErrorCode::biometryNotAvailable, "No authentication agent is running in this session."};
    }
    // Tested after authorized and challenge, so what remains below is a refusal without a
    // dismissal, such as a wrong password.
    if (answer->dismissed) return LAError{LAErrorCode::userCancel, "Canceled by user."};
    return LAError{LAErrorCode::authenticationFailed, "The account password was not confirmed."};
}

} // namespace platform
