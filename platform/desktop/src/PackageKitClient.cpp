/*
 * Runs PackageKit transactions synchronously, each over a bus connection of its own that is closed
 * before the result is returned. Each operation hands run a method name and a function that
 * appends the arguments. The method's reply only says that the work was accepted: packages, errors
 * and the end arrive as signals, which onSignal gathers in a Progress while run waits. A result
 * with an empty error text is a success.
 */
#include "platform/desktop/PackageKitClient.h"

#include "platform/bus/SystemBusWatcher.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.PackageKit";
constexpr const char* kPath = "/org/freedesktop/PackageKit";
constexpr const char* kTransaction = "org.freedesktop.PackageKit.Transaction";

// Takes one part of a semicolon-separated package id, counted from 0. For foo;1.2;x86_64;main,
// index 1 moves start to 4 and cuts 3 characters, giving 1.2. With too few separators the result
// is empty.
std::string field(const std::string& id, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = id.find(';', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    return id.substr(start, id.find(';', start) - start);
}

// Needs a negative r, which is turned into the errno text when the bus gave no message of its own.
std::string busError(const char* what, int r, const sd_bus_error& error) {
    std::string text = std::string(what) + ": ";
    if (error.message) return text + error.message;
    return text + std::strerror(-r);
}

struct Progress {
    PackageKitClient::Result result;
    bool finished = false;
    const std::function<void(const PackageKitClient::Package&)>* onPackage = nullptr;
};

// Runs on the thread that called run, from within sd_bus_process. A signal whose arguments do not
// fit the expected types is skipped.
int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& progress = *static_cast<Progress*>(userdata);
    const char* member = sd_bus_message_get_member(message);
    if (!member) return 0;
    if (std::strcmp(member, "Package") == 0) {
        std::uint32_t info = 0;
        const char* id = nullptr;
        const char* summary = nullptr;
        if (sd_bus_message_read(message, "uss", &info, &id, &summary) < 0) return 0;
        PackageKitClient::Package package{info, id ? id : "", summary ? summary : ""};
        // Called before the package is moved into the result, so the callback sees it intact. The
        // reference it gets should not be kept.
        if (progress.onPackage && *progress.onPackage) (*progress.onPackage)(package);
        progress.result.packages.push_back(std::move(package));
    } else if (std::strcmp(member, "ErrorCode") == 0) {
        std::uint32_t code = 0;
        const char* details = nullptr;
        if (sd_bus_message_read(message, "us", &code, &details) < 0) return 0;
        // A later ErrorCode replaces an earlier one. The number is used when there is no text, so
        // the error is not left empty.
        progress.result.error = details && *details ? details : "PackageKit error " + std::to_string(code);
    } else if (std::strcmp(member, "Finished") == 0) {
        std::uint32_t exit = 0;
        std::uint32_t runtime = 0;
        if (sd_bus_message_read(message, "uu", &exit, &runtime) < 0) return 0;
        progress.result.exit = exit;
        // This is what ends the wait in run; the exit code is judged there.
        progress.finished = true;
    }
    return 0;
}

} // namespace

std::string PackageKitClient::Package::name() const { return field(id, 0); }
std::string PackageKitClient::Package::version() const { return field(id, 1); }

PackageKitClient::PackageKitClient(std::optional<std::string> busAddress) : busAddress_(std::move(busAddress)) {}

PackageKitClient::Result PackageKitClient::searchFiles(const std::string& path, std::chrono::seconds limit) {
    return run("SearchFiles",
               [&path](sd_bus_message* m) {
                   int r = sd_bus_message_append(m, "t", filterInstalled);
                   if (r >= 0) r = sd_bus_message_append(m, "as", 1, path.c_str());
                   return r;
               },
               false, nullptr, limit);
}

PackageKitClient::Result PackageKitClient::refreshCache(bool interactive, std::chrono::seconds limit) {
    return run("RefreshCache", [](sd_bus_message* m) { return sd_bus_message_append(m, "b", 0); }, interactive,
               nullptr, limit);
}

PackageKitClient::Result PackageKitClient::getUpdates(std::chrono::seconds limit) {
    return run("GetUpdates", [](sd_bus_message* m) { return sd_bus_message_append(m, "t", filterNone); }, false,
               nullptr, limit);
}

PackageKitClient::Result PackageKitClient::updatePackages(const std::vector<std::string>& packageIds, bool interactive,
                                                          const std::function<void(const Package&)>& onPackage,
                                                          std::chrono::seconds limit) {
    return run("UpdatePackages",
               [&packageIds](sd_bus_message* m) {
                   int r = sd_bus_message_append(m, "t", transactionOnlyTrusted);
                   if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
                   // The array is built piece by piece because its length is known only at run
                   // time. An empty list gives a valid empty array, and the first failure stops
                   // the loop and skips the closing.
                   for (size_t i = 0; r >= 0 && i < packageIds.size(); ++i) {
                       r = sd_bus_message_append(m, "s", packageIds[i].c_str());
                   }
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   return r;
               },
               interactive, onPackage, limit);
}

// Each step runs only while r is not negative, so after a failure control falls through to the
// shared clean-up at the end. Blocks the calling thread.
PackageKitClient::Result PackageKitClient::run(const char* method, const Append& append, bool interactive,
                                               const std::function<void(const Package&)>& onPackage,
                                               std::chrono::seconds limit) {
    Progress progress;
    // The pointer is set even when a caller passed nullptr, which arrives as an empty function;
    // hence the double test in onSignal. The function outlives this call, so the pointer stays
    // valid.
    progress.onPackage = &onPackage;
    sd_bus* bus = nullptr;
    int r = SystemBusWatcher::open(&bus, busAddress_);
    if (r < 0) {
        progress.result.error = std::string("system bus: ") + std::strerror(-r);
        return progress.result;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    sd_bus_slot* slot = nullptr;
    sd_bus_message* call = nullptr;
    std::string transaction;
    // Limits the wait for signals further down; the method calls before it have sd-bus's own
    // time-out instead.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Captures r and error by reference, so it reports their values at the moment of the call and
    // has to be used before r is overwritten.
    auto fail = [&](const char* what) { progress.result.error = busError(what, r, error); };

    r = sd_bus_call_method(bus, kService, kPath, kService, "CreateTransaction", &error, &reply, "");
    const char* path = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
    if (r < 0) {
        fail("CreateTransaction");
    } else {
        transaction = path;
        // The transaction's signals are heard before anything can make it send one.
        r = sd_bus_match_signal(bus, &slot, kService, transaction.c_str(), kTransaction, nullptr, onSignal, &progress);
        if (r < 0) fail("match");
    }
    if (r >= 0) {
        // The hint lets polkit ask the member for a password only when they started this.
        const char* hint = interactive ? "interactive=true" : "interactive=false";
        r = sd_bus_call_method(bus, kService, transaction.c_str(), kTransaction, "SetHints", &error, nullptr, "as", 1, hint);
        if (r < 0) fail("SetHints");
    }
    if (r >= 0) r = sd_bus_message_new_method_call(bus, &call, kService, transaction.c_str(), kTransaction, method);
    if (r >= 0) r = append(call);
    if (r >= 0) {
        // A time-out of 0 selects the sd-bus default.
        r = sd_bus_call(bus, call, 0, &error, nullptr);
        if (r < 0) fail(method);
    } else if (progress.result.error.empty()) {
        fail(method);
    }
    // Signals that came with the reply are already queued; the rest are waited for.
    while (r >= 0 && !progress.finished) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            fail("bus");
            break;
        }
        // More messages may be queued, so they are all handled before the deadline is checked or
        // the thread sleeps. A Finished that is already here therefore wins over the time-out.
        if (r > 0) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            progress.result.error = std::string(method) + " did not finish in time";
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        r = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
        if (r < 0) fail("bus");
    }
    // An unsuccessful end without an ErrorCode still needs a text, since callers would otherwise
    // see no error. A text from ErrorCode is more precise and is kept.
    if (progress.finished && progress.result.exit != success && progress.result.error.empty()) {
        progress.result.error = progress.result.exit == cancelled ? "The transaction was cancelled"
                                                                 : "The transaction failed";
    }
    // Reached from success and failure alike; whatever was never created is still null, which
    // these functions accept. The slot goes before the connection it belongs to.
    sd_bus_message_unref(call);
    sd_bus_slot_unref(slot);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return progress.result;
}

} // namespace platform
