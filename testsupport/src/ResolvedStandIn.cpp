/*
 * Plays the part of systemd-resolved on a private bus, for code that sets DNS on a link. The
 * constructor starts the bus daemon and, if asked, a connection that owns
 * org.freedesktop.resolve1, with a thread that serves it. The handlers turn accepted calls into
 * lines of text, kept under a mutex for calls() to copy out; two special link numbers give an
 * error or no answer instead. The destructor wakes and joins the thread before it closes what the
 * thread uses.
 */
#include "testsupport/ResolvedStandIn.h"

#include "testsupport/BusConfig.h"
#include "testsupport/Command.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace testsupport {

namespace {
namespace fs = std::filesystem;

constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

// userdata is the object pointer handed over when the vtable was added.
ResolvedStandIn* self(void* userdata) { return static_cast<ResolvedStandIn*>(userdata); }
} // namespace

// The vtable's handlers note their calls through this, under the stand-in's lock.
struct ResolvedStandInAccess {
    static void note(ResolvedStandIn& standIn, std::string line) {
        // Handlers run on the serving thread, while calls() may be reading from another.
        std::lock_guard lock(standIn.mutex_);
        standIn.calls_.push_back(std::move(line));
    }
};

namespace {
// Reads the link index; answers the refused and silent links itself (returns false then).
bool takeLink(sd_bus_message* m, int& link, int& result) {
    // When this returns false the handler must return result as it stands: a read error, the
    // outcome of sending the error reply, or 1 for silence. The handlers note a call only after
    // this step, so refused and silent calls do not show up in calls().
    result = sd_bus_message_read(m, "i", &link);
    if (result < 0) return false;
    if (link == ResolvedStandIn::refusedLink) {
        result = sd_bus_reply_method_errorf(m, "org.freedesktop.resolve1.NoSuchLink", "Link %d not known", link);
        return false;
    }
    if (link == ResolvedStandIn::silentLink) {
        // A positive value tells sd-bus that the message is dealt with, so it sends no error reply
        // of its own.
        result = 1; // never answered: the caller's time-out ends the call
        return false;
    }
    return true;
}

// Notes the link and then each server as family:address. A length that does not fit its family
// gives "?", so a 3-byte IPv4 address on link 7 is noted as "SetLinkDNS 7 2:?" (AF_INET is 2 on
// Linux).
int setLinkDNS(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int link = 0, r = 0;
    if (!takeLink(m, link, r)) return r;
    std::string line = "SetLinkDNS " + std::to_string(link);
    if ((r = sd_bus_message_enter_container(m, 'a', "(iay)")) < 0) return r;
    // Entering a struct gives 0 at the end of the array, which ends the loop normally; a negative
    // value ends it as an error, caught after the loop. Every container entered must be left again
    // before the next one can be read.
    while ((r = sd_bus_message_enter_container(m, 'r', "iay")) > 0) {
        int family = 0;
        const void* bytes = nullptr;
        size_t size = 0;
        if ((r = sd_bus_message_read(m, "i", &family)) < 0) return r;
        if ((r = sd_bus_message_read_array(m, 'y', &bytes, &size)) < 0) return r;
        char text[INET6_ADDRSTRLEN] = "?";
        if ((family == AF_INET && size == 4) || (family == AF_INET6 && size == 16)) {
            ::inet_ntop(family, bytes, text, sizeof text);
        }
        line += " " + std::to_string(family) + ":" + text;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    // Noted before the reply goes out, so a caller that has its answer will find the call in
    // calls().
    ResolvedStandInAccess::note(*self(userdata), line);
    return sd_bus_reply_method_return(m, "");
}

int setLinkDomains(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int link = 0, r = 0;
    if (!takeLink(m, link, r)) return r;
    std::string line = "SetLinkDomains " + std::to_string(link);
    if ((r = sd_bus_message_enter_container(m, 'a', "(sb)")) < 0) return r;
    const char* name = nullptr;
    // sd-bus stores a D-Bus boolean as an int; a C++ bool here would be written past its end.
    int routing = 0;
    // name points into the message, so it is copied into the line at once. A search domain "lan"
    // and a routing domain "corp" on link 7 give "SetLinkDomains 7 lan:search corp:routing".
    while ((r = sd_bus_message_read(m, "(sb)", &name, &routing)) > 0) {
        line += std::string(" ") + name + (routing ? ":routing" : ":search");
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    ResolvedStandInAccess::note(*self(userdata), line);
    return sd_bus_reply_method_return(m, "");
}

int setLinkDefaultRoute(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int link = 0, r = 0;
    if (!takeLink(m, link, r)) return r;
    int enable = 0;
    if ((r = sd_bus_message_read(m, "b", &enable)) < 0) return r;
    ResolvedStandInAccess::note(*self(userdata),
                                "SetLinkDefaultRoute " + std::to_string(link) + (enable ? " true" : " false"));
    return sd_bus_reply_method_return(m, "");
}

int revertLink(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int link = 0, r = 0;
    if (!takeLink(m, link, r)) return r;
    ResolvedStandInAccess::note(*self(userdata), "RevertLink " + std::to_string(link));
    return sd_bus_reply_method_return(m, "");
}

// sd-bus checks a call against these signatures before it runs the handler, so they must match
// what the handlers read. The flag opens the methods to callers without privileges, whom sd-bus
// would otherwise turn away.
const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", setLinkDNS, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", setLinkDomains, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetLinkDefaultRoute", "ib", "", setLinkDefaultRoute, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RevertLink", "i", "", revertLink, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
} // namespace

std::string ResolvedStandIn::unavailableReason() {
    return ::access(kDaemon, X_OK) == 0 ? std::string() : "needs dbus-daemon for a private bus";
}

ResolvedStandIn::ResolvedStandIn(bool withService) {
    if (auto why = unavailableReason(); !why.empty()) throw std::runtime_error(why);
    // The process id keeps parallel test runs apart, and the clock's count keeps apart objects
    // made within one process.
    folder_ = fs::temp_directory_path() / ("velmora-resolved-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder_);
    Command::writeFile(folder_ / "bus.conf", busConfig("custom", "unix:path=" + (folder_ / "bus").string()), 0600);
    daemon_ = Command::spawn({kDaemon, "--nofork", "--nopidfile", "--config-file=" + (folder_ / "bus.conf").string()},
                             folder_ / "daemon.log");
    // Cleans up and throws, so the constructor goes on only after success. It has to do this
    // itself, because the destructor does not run for an object whose constructor throws.
    auto fail = [this](const std::string& why) {
        if (bus_) sd_bus_flush_close_unref(bus_);
        if (daemon_ > 0) Command::stop(daemon_);
        std::error_code ec;
        fs::remove_all(folder_, ec);
        throw std::runtime_error(why);
    };
    if (daemon_ < 0 || !busListens(folder_ / "bus")) {
        fail("the private bus did not start");
    }
    // Leaves a bus on which nobody owns the resolver's name, and starts no thread.
    if (!withService) return;
    int r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, address().c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
    // The object is added before the name is taken, so the first caller to see the name already
    // finds the methods.
    if (r >= 0) r = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager",
                                             kManager, this);
    // With no flags the request does not queue: if the name already has an owner it fails.
    if (r >= 0) r = sd_bus_request_name(bus_, "org.freedesktop.resolve1", 0);
    if (r < 0) fail("the resolver stand-in could not take its name");
    // Made before the thread starts, since serve() polls it from its first round.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // From here on the bus connection belongs to the thread until it is joined, as sd-bus
    // connections are not made for use by several threads at once.
    thread_ = std::thread([this] { serve(); });
}

// Writing to the eventfd ends the poll in serve(). Only after the join may the descriptor and the
// connection be closed, because the thread uses both until then.
ResolvedStandIn::~ResolvedStandIn() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (daemon_ > 0) Command::stop(daemon_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void ResolvedStandIn::serve() {
    for (;;) {
        int r;
        // Runs until nothing is left to process. Messages that sd-bus has already read into its
        // queue do not make the socket readable, so polling earlier could leave them waiting.
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) return;
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
        // After an interrupted poll both revents are still 0 from their initialisation, so the
        // loop just goes round again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
    }
}

std::vector<std::string> ResolvedStandIn::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

} // namespace testsupport
