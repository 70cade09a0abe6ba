/*
 * Asks the Linux kernel over generic netlink which country's radio rules are in force and returns
 * its two letters in upper case, or nothing if any step fails. The exchange takes two requests on
 * one socket: the first resolves the name "nl80211" to a numeric family id, the second uses that
 * id to fetch the regulatory domain. Both replies come back as raw bytes, which the two parsers
 * read through one shared attribute walker. The parsers need no socket, so they can be run on
 * hand-built messages.
 */
#include "platform/network/WirelessRegulatoryDomain.h"

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {

namespace {

// A view into the reply it was parsed from: data points inside that buffer, so the reply must
// outlive it and stay unmodified.
struct Attribute {
    std::uint16_t type;
    const std::uint8_t* data;
    std::size_t size;
};

// The attributes after the generic netlink header of the first message in reply whose type
// is expectedType; nothing for an error message, a truncated one or another type.
std::optional<std::vector<Attribute>> attributes(const std::vector<std::uint8_t>& reply, std::uint16_t expectedType) {
    if (reply.size() < NLMSG_HDRLEN) return std::nullopt;
    nlmsghdr header{};
    std::memcpy(&header, reply.data(), sizeof header);
    // The length the header claims must cover both headers and fit in the bytes received. This
    // bounds the loop below, which trusts nlmsg_len as its end.
    if (header.nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN || header.nlmsg_len > reply.size() ||
        header.nlmsg_type != expectedType) {
        return std::nullopt;
    }
    std::vector<Attribute> found;
    std::size_t offset = NLMSG_HDRLEN + GENL_HDRLEN;
    while (offset + NLA_HDRLEN <= header.nlmsg_len) {
        nlattr attribute{};
        std::memcpy(&attribute, reply.data() + offset, sizeof attribute);
        // A length below the header size would stop the walk advancing, and one past the message
        // end would read outside it. Either ends the walk, keeping the attributes found so far.
        if (attribute.nla_len < NLA_HDRLEN || offset + attribute.nla_len > header.nlmsg_len) break;
        // The mask drops the nested and byte-order flags, which share the type field, so callers
        // can compare plain types.
        found.push_back({static_cast<std::uint16_t>(attribute.nla_type & NLA_TYPE_MASK), reply.data() + offset + NLA_HDRLEN,
                         static_cast<std::size_t>(attribute.nla_len - NLA_HDRLEN)});
        // Attributes start on 4-byte boundaries but nla_len excludes the padding: a 2-byte id has
        // length 6 and the next attribute begins 8 bytes on.
        offset += NLA_ALIGN(attribute.nla_len);
    }
    return found;
}

// Owns one socket. If setup fails fd_ stays -1 and ask returns nothing, so callers need no
// separate check.
class NetlinkSocket {
public:
    NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC)) {
        if (fd_ < 0) return;
        timeval timeout{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~NetlinkSocket() {
        if (fd_ >= 0) close(fd_);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    // Sends one generic netlink request and returns the reply to it.
    std::optional<std::vector<std::uint8_t>> ask(std::uint16_t family, std::uint8_t command,
                                                 std::optional<std::pair<std::uint16_t, std::string>> attribute) {
        if (fd_ < 0) return std::nullopt;
        std::vector<std::uint8_t> request(NLMSG_HDRLEN + GENL_HDRLEN, 0);
        if (attribute) {
            const auto& [type, text] = *attribute;
            // The length counts the terminating zero but not the padding: "nl80211" gives 4 + 7 +
            // 1 = 12.
            nlattr header{static_cast<std::uint16_t>(NLA_HDRLEN + text.size() + 1), type};
            std::vector<std::uint8_t> bytes(NLA_ALIGN(header.nla_len), 0);
            std::memcpy(bytes.data(), &header, sizeof header);
            std::memcpy(bytes.data() + NLA_HDRLEN, text.c_str(), text.size() + 1);
            request.insert(request.end(), bytes.begin(), bytes.end());
        }
        // Filled in last because nlmsg_len must include the attribute: 16 + 4 + 12 = 32 for the
        // family request.
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(request.size());
        header.nlmsg_type = family;
        header.nlmsg_flags = NLM_F_REQUEST;
        header.nlmsg_seq = ++sequence_;
        genlmsghdr generic{command, 1, 0};
        std::memcpy(request.data(), &header, sizeof header);
        std::memcpy(request.data() + NLMSG_HDRLEN, &generic, sizeof generic);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
            return std::nullopt;
        }
        // Replies to anything else are skipped; a few reads at most, each bounded by the timeout.
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::vector<std::uint8_t> reply(16384);
            const auto received = recv(fd_, reply.data(), reply.size(), 0);
            // A timeout makes recv return -1, so it ends the request here rather than using up
            // another attempt.
            if (received < static_cast<ssize_t>(NLMSG_HDRLEN)) return std::nullopt;
            reply.resize(static_cast<std::size_t>(received));
            nlmsghdr answer{};
            std::memcpy(&answer, reply.data(), sizeof answer);
            if (answer.nlmsg_seq == sequence_) return reply;
        }
        return std::nullopt;
    }

private:
    int fd_;
    std::uint32_t sequence_ = 0;
};

// A missing folder sets error and counts as no device, as does an empty one, so country() returns
// before opening a socket.
bool hasWirelessDevice() {
    std::error_code error;
    std::filesystem::directory_iterator devices("/sys/class/ieee80211", error);
    return !error && devices != std::filesystem::directory_iterator();
}

} // namespace

std::optional<std::uint16_t> WirelessRegulatoryDomain::familyIdFromReply(const std::vector<std::uint8_t>& reply) {
    const auto found = attributes(reply, GENL_ID_CTRL);
    if (!found) return std::nullopt;
    for (const auto& attribute : *found) {
        if (attribute.type == CTRL_ATTR_FAMILY_ID && attribute.size >= sizeof(std::uint16_t)) {
            std::uint16_t id = 0;
            // Copied bytewise because data has no alignment guarantee for a 16-bit read.
            std::memcpy(&id, attribute.data, sizeof id);
            return id;
        }
    }
    return std::nullopt;
}

std::optional<std::string> WirelessRegulatoryDomain::countryFromReply(const std::vector<std::uint8_t>& reply) {
    if (reply.size() < NLMSG_HDRLEN) return std::nullopt;
    nlmsghdr header{};
    std::memcpy(&header, reply.data(), sizeof header);
    // Types below NLMSG_MIN_TYPE are netlink control messages. Above it the type is the family id,
    // assigned at run time, so the reply's own type is passed on as the expected one.
    if (header.nlmsg_type < NLMSG_MIN_TYPE) return std::nullopt; // an error or the end of a dump
    const auto found = attributes(reply, header.nlmsg_type);
    if (!found) return std::nullopt;
    for (const auto& attribute : *found) {
        if (attribute.type != NL80211_ATTR_REG_ALPHA2 || attribute.size < 2) continue;
        std::string code(reinterpret_cast<const char*>(attribute.data), 2);
        if (!std::isalpha(static_cast<unsigned char>(code[0])) || !std::isalpha(static_cast<unsigned char>(code[1]))) {
            return std::nullopt; // "00" (world), "99" (built by the driver), anything odd
        }
        for (auto& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return code;
    }
    return std::nullopt;
}

std::optional<std::string> WirelessRegulatoryDomain::country() {
    if (!hasWirelessDevice()) return std::nullopt;
    NetlinkSocket socket;
    const auto familyReply = socket.ask(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, std::pair<std::uint16_t, std::string>(CTRL_ATTR_FAMILY_NAME, "nl80211"));
    if (!familyReply) return std::nullopt;
    const auto family = familyIdFromReply(*familyReply);
    if (!family) return std::nullopt;
    const auto regReply = socket.ask(*family, NL80211_CMD_GET_REG, std::nullopt);
    if (!regReply) return std::nullopt;
    return countryFromReply(*regReply);
}

} // namespace platform
