#include "AlwaysOnVPNHelper/NftLibrary.h"

#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <nftables/libnftables.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

namespace alwayson {

NftLibrary::NftLibrary() {
    context_ = ::nft_ctx_new(NFT_CTX_DEFAULT);
    if (!context_) throw std::runtime_error("libnftables could not make a context");
    // What nftables says is kept for the log, never written to the daemon's own output.
    ::nft_ctx_buffer_output(context_);
    ::nft_ctx_buffer_error(context_);
}

NftLibrary::~NftLibrary() {
    if (context_) ::nft_ctx_free(context_);
    if (netlink_ >= 0) ::close(netlink_);
}

NftRunner::Result NftLibrary::run(const std::string& transaction) {
    std::lock_guard lock(mutex_);
    Result result;
    // The library reads a C string: a NUL inside would cut the transaction short.
    if (transaction.find('\0') != std::string::npos) {
        result.output = "the transaction holds a NUL byte";
        return result;
    }
    result.success = ::nft_run_cmd_from_buffer(context_, transaction.c_str()) == 0;
    if (const char* out = ::nft_ctx_get_output_buffer(context_)) result.output = out;
    if (const char* err = ::nft_ctx_get_error_buffer(context_)) result.output += err;
    return result;
}

std::optional<std::uint32_t> NftLibrary::generation() {
    std::lock_guard lock(mutex_);
    if (netlink_ < 0) {
        netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
        if (netlink_ < 0) return std::nullopt;
        timeval wait{1, 0};  // the kernel answers at once; never wait long on it
        ::setsockopt(netlink_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    struct {
        nlmsghdr header;
        nfgenmsg message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = (NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_GETGEN;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++sequence_;
    request.message.nfgen_family = AF_UNSPEC;
    request.message.version = NFNETLINK_V0;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink_, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    alignas(nlmsghdr) char buffer[1024];
    // Answers to earlier requests that timed out are skipped by their sequence number.
    for (int reads = 0; reads < 8; ++reads) {
        ssize_t n = ::recv(netlink_, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != sequence_) continue;
            if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (h->nlmsg_type != ((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWGEN)) continue;
            auto* payload = static_cast<char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(nfgenmsg));
            int attributes = static_cast<int>(h->nlmsg_len) - NLMSG_LENGTH(NLMSG_ALIGN(sizeof(nfgenmsg)));
            for (auto* a = reinterpret_cast<nlattr*>(payload); attributes >= static_cast<int>(sizeof(nlattr)) &&
                                                               a->nla_len >= sizeof(nlattr) &&
                                                               static_cast<int>(a->nla_len) <= attributes;) {
                if ((a->nla_type & NLA_TYPE_MASK) == NFTA_GEN_ID && a->nla_len >= NLA_HDRLEN + sizeof(std::uint32_t)) {
                    std::uint32_t id = 0;
                    std::memcpy(&id, reinterpret_cast<char*>(a) + NLA_HDRLEN, sizeof id);
                    return ntohl(id);
                }
                int step = NLA_ALIGN(a->nla_len);
                attributes -= step;
                a = reinterpret_cast<nlattr*>(reinterpret_cast<char*>(a) + step);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace alwayson
