/*
 * Finds the name of the Wi-Fi network a device is joined to and signals when it may have changed.
 * NetworkManager is asked first over the system bus; if it gives no name, the kernel's nl80211
 * interface is asked over generic netlink. Signals and calls use separate bus connections: the
 * watcher has its own, and the one for calls is opened at the first lookup and kept. A signal
 * carries no name to the caller, who has to look it up again.
 */
#include "platform/network/WiFiNetworkName.h"

#include "platform/base/PlatformLog.h"
#include "platform/bus/SystemBusWatcher.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {
// Serves as the bus name, as the interface of the manager's own method, and as the name whose
// change of owner is watched.
constexpr const char* nm = "org.freedesktop.NetworkManager";
// Two seconds for each call. A lookup makes up to three, so a hanging service can hold it for
// about six.
constexpr uint64_t callTimeoutUsec = 2'000'000;

// Reads one property of type object path; a failed call or a reply of another type gives no value.
std::optional<std::string> objectProperty(sd_bus* bus, const char* path, const char* interface, const char* property) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus, nm, path, interface, property, &error, &reply, "o");
    sd_bus_error_free(&error);
    if (r < 0) return std::nullopt;
    const char* value = nullptr;
    std::optional<std::string> text;
    // The value points into the reply, so it is copied before the reply is released.
    if (sd_bus_message_read(reply, "o", &value) >= 0 && value) text = value;
    sd_bus_message_unref(reply);
    return text;
}
// One request over generic netlink and its first answer; the answer's attributes go to `take`.
template <typename Take>
bool genericRequest(int fd, uint16_t family, uint8_t command, const std::vector<std::pair<uint16_t, std::string>>& attributes,
                    Take&& take) {
    // Zeroed up front, so the padding between attributes is zero as well.
    alignas(nlmsghdr) char request[256] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_type = family;
    header->nlmsg_flags = NLM_F_REQUEST;
    header->nlmsg_seq = 1;
    auto* generic = static_cast<genlmsghdr*>(NLMSG_DATA(header));
    generic->cmd = command;
    generic->version = 1;
    // The length starts at 20 bytes, 16 for the netlink header and 4 for the generic one. The
    // family request adds 4 + 8 and ends at 32; the interface request adds 4 + 4 and ends at 28.
    size_t length = NLMSG_LENGTH(GENL_HDRLEN);
    for (const auto& [type, value] : attributes) {
        auto* attribute = reinterpret_cast<nlattr*>(request + NLMSG_ALIGN(length));
        attribute->nla_type = type;
        attribute->nla_len = static_cast<uint16_t>(NLA_HDRLEN + value.size());
        if (NLMSG_ALIGN(length) + NLA_ALIGN(attribute->nla_len) > sizeof request) return false;
        std::memcpy(reinterpret_cast<char*>(attribute) + NLA_HDRLEN, value.data(), value.size());
        length = NLMSG_ALIGN(length) + NLA_ALIGN(attribute->nla_len);
    }
    header->nlmsg_len = static_cast<uint32_t>(length);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, request, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
    alignas(nlmsghdr) char answer[8192];
    ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    if (n <= 0) return false;
    auto* reply = reinterpret_cast<nlmsghdr*>(answer);
    // Only the first message of the answer is used. An error message counts as no answer, so the
    // caller's values keep their defaults.
    if (!NLMSG_OK(reply, static_cast<unsigned>(n)) || reply->nlmsg_type == NLMSG_ERROR) return false;
    auto* at = static_cast<char*>(NLMSG_DATA(reply)) + GENL_HDRLEN;
    auto* end = reinterpret_cast<char*>(reply) + reply->nlmsg_len;
    while (at + NLA_HDRLEN <= end) {
        auto* attribute = reinterpret_cast<nlattr*>(at);
        if (attribute->nla_len < NLA_HDRLEN || at + attribute->nla_len > end) break;
        // The mask strips the nested and byte-order flags that share the type field.
        take(attribute->nla_type & NLA_TYPE_MASK, std::string(at + NLA_HDRLEN, attribute->nla_len - NLA_HDRLEN));
        // nla_len leaves out the padding: a 5-byte value has length 9, yet the next attribute
        // starts 12 bytes on.
        at += NLA_ALIGN(attribute->nla_len);
    }
    return true;
}

// The SSID the kernel's wireless stack (nl80211) reports for a station interface.
std::optional<std::string> nl80211SSID(const std::string& device) {
    const unsigned index = ::if_nametoindex(device.c_str());
    if (index == 0) return std::nullopt;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (fd < 0) return std::nullopt;
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // The kernel hands out generic netlink family numbers at run time, so the number is asked for
    // by name first. It stays 0 when nl80211 is not there, and the second request is then skipped.
    uint16_t family = 0;
    // The length of 8 takes in the terminating zero, which the kernel expects as part of the name.
    genericRequest(fd, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, {{CTRL_ATTR_FAMILY_NAME, std::string("nl80211", 8)}},
                   [&](uint16_t type, const std::string& value) {
                       if (type == CTRL_ATTR_FAMILY_ID && value.size() >= 2) std::memcpy(&family, value.data(), 2);
                   });
    std::optional<std::string> name;
    if (family != 0) {
        uint32_t ifindex = index;
        genericRequest(fd, family, NL80211_CMD_GET_INTERFACE,
                       {{NL80211_ATTR_IFINDEX, std::string(reinterpret_cast<const char*>(&ifindex), sizeof ifindex)}},
                       [&](uint16_t type, const std::string& value) {
                           // An SSID has at most 32 bytes; an empty one means there is no name to
                           // report.
                           if (type == NL80211_ATTR_SSID && !value.empty() && value.size() <= 32) name = value;
                       });
    }
    ::close(fd);
    return name;
}

} // namespace

WiFiNetworkName::WiFiNetworkName(std::optional<std::string> address) : address_(std::move(address)) {}

WiFiNetworkName::~WiFiNetworkName() {
    watcher_.reset();
    if (calls_) sd_bus_flush_close_unref(calls_);
}

std::uint64_t WiFiNetworkName::wakeCount() const { return watcher_ ? watcher_->wakeCount() : 0; }

// Returns false when the bus cannot be watched, which is logged as information only because
// lookups can still go through nl80211.
bool WiFiNetworkName::watch(std::function<void()> changed) {
    try {
        auto watcher = std::make_unique<SystemBusWatcher>(address_);
        // A device's active access point, and NetworkManager coming or going.
        watcher->addMatch("type='signal',sender='org.freedesktop.NetworkManager',interface='org.freedesktop.DBus.Properties',"
                          "member='PropertiesChanged',path_namespace='/org/freedesktop/NetworkManager/Devices'",
                          [changed](sd_bus_message*) { changed(); });
        // This signal comes for every name on the bus; its first argument says which, and only
        // NetworkManager's is passed on.
        watcher->addSignalMatch("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                [changed](sd_bus_message* m) {
                                    const char* name = nullptr;
                                    if (sd_bus_message_read(m, "s", &name) >= 0 && name && std::string(name) == nm) changed();
                                });
        watcher->start();
        // Kept only once it has started; if anything above throws, the local pointer discards the
        // half-prepared watcher.
        watcher_ = std::move(watcher);
        return true;
    } catch (const std::exception& e) {
        PlatformLog::info(std::string("[WiFiNetworkName] No system bus, Wi-Fi network names are not known: ") + e.what());
        return false;
    }
}

// The kernel is also asked when NetworkManager runs but does not manage the device or has no
// access point for it.
std::optional<std::string> WiFiNetworkName::ssid(const std::string& device) {
    if (auto name = networkManagerSSID(device)) return name;
    return nl80211SSID(device);
}

// Goes from the interface name to the device object, from there to its active access point, and
// from that to the SSID. The lock covers the whole walk, because a bus connection must not be used
// by two threads at once.
std::optional<std::string> WiFiNetworkName::networkManagerSSID(const std::string& device) {
    std::lock_guard lock(mutex_);
    if (!calls_) {
        // A failed connection is tried only once in this object's life; later lookups go straight
        // on to the kernel.
        if (triedBus_) return std::nullopt;
        triedBus_ = true;
        if (SystemBusWatcher::open(&calls_, address_) < 0) return std::nullopt;
        sd_bus_set_method_call_timeout(calls_, callTimeoutUsec);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(calls_, nm, "/org/freedesktop/NetworkManager", nm, "GetDeviceByIpIface", &error, &reply, "s",
                               device.c_str());
    sd_bus_error_free(&error);
    if (r < 0) return std::nullopt;  // NetworkManager is not running, or does not know the device
    const char* devicePath = nullptr;
    std::string path;
    if (sd_bus_message_read(reply, "o", &devicePath) >= 0 && devicePath) path = devicePath;
    sd_bus_message_unref(reply);
    if (path.empty()) return std::nullopt;
    auto accessPoint = objectProperty(calls_, path.c_str(), "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint");
    // The path "/" is how NetworkManager says that no access point is active.
    if (!accessPoint || *accessPoint == "/" || accessPoint->empty()) return std::nullopt;

    reply = nullptr;
    r = sd_bus_get_property(calls_, nm, accessPoint->c_str(), "org.freedesktop.NetworkManager.AccessPoint", "Ssid", &error,
                            &reply, "ay");
    // Freeing also resets the error to its empty state, which is why the same variable can serve
    // both calls.
    sd_bus_error_free(&error);
    if (r < 0) return std::nullopt;
    const void* bytes = nullptr;
    size_t size = 0;
    std::optional<std::string> name;
    // The SSID comes as raw bytes and need not be valid UTF-8, so it is taken by length and not as
    // a C string.
    if (sd_bus_message_read_array(reply, 'y', &bytes, &size) >= 0 && size > 0 && size <= 32)
        name = std::string(static_cast<const char*>(bytes), size);
    sd_bus_message_unref(reply);
    return name;
}

} // namespace platform
