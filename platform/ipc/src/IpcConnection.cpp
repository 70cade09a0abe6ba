/*
 * Runs one end of a framed JSON link over a Unix stream socket. A detached reader thread cuts the
 * bytes into messages and passes them to a serial queue, where handlers run unless registered as
 * immediate; writes happen on whichever thread sends. mutex_ guards the handlers, pending replies
 * and state flags, writeMutex_ keeps frames from mixing, and owed_ counts unhandled and unwritten
 * bytes. closed() reports an end the link itself saw, invalidate() ends it on request, and
 * finished_ lets just the first of them take effect.
 */
#include "platform/ipc/IpcConnection.h"

#include "IpcSocket.h"
#include "platform/ipc/IpcFrameDecoder.h"
#include "platform/ipc/IpcMessage.h"
#include "platform/base/PlatformLog.h"
#include "platform/base/SignalStack.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace platform {

bool PeerCredentials::isMemberOf(gid_t group) const {
    return gid == group || std::find(groups.begin(), groups.end(), group) != groups.end();
}

namespace {
std::atomic<unsigned> connectionCounter{0};
}

namespace {
// With the limit set, a send that stays blocked returns EAGAIN, which writeFrame takes as the sign
// of a peer that stopped reading.
void limitSendTime(int fd) {
    timeval limit{IpcConnection::sendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}
} // namespace

IpcConnection::IpcConnection(End end, std::filesystem::path path, int fd, std::size_t maxFrameSize, std::string label)
    : end_(end), path_(std::move(path)), maxFrameSize_(maxFrameSize), label_(std::move(label)),
      queue_(DispatchQueue::makeSerial(label_)), fd_(fd) {
    if (fd_ >= 0) limitSendTime(fd_);
}

std::shared_ptr<IpcConnection> IpcConnection::connectTo(std::filesystem::path socketPath, std::size_t maxFrameSize) {
    std::string label = "ipc.client." + std::to_string(++connectionCounter);
    return std::shared_ptr<IpcConnection>(new IpcConnection(End::client, std::move(socketPath), -1, maxFrameSize, std::move(label)));
}

std::shared_ptr<IpcConnection> IpcConnection::adopt(int fd, PeerCredentials peer, std::size_t maxFrameSize, std::string label,
                                                    std::shared_ptr<void> admission) {
    auto c = std::shared_ptr<IpcConnection>(new IpcConnection(End::accepted, {}, fd, maxFrameSize, std::move(label)));
    c->peer_ = std::move(peer);
    c->admission_ = std::move(admission);
    return c;
}

IpcConnection::~IpcConnection() {
    // Once stored in fd_, the descriptor is closed nowhere else; other paths only shut it down.
    // Its number therefore cannot be reused while the reader, which holds a reference to this
    // object, still calls recv on it.
    if (fd_ >= 0) ::close(fd_);
}

void IpcConnection::setMessageHandler(MessageHandler handler) {
    std::lock_guard lock(mutex_);
    messageHandler_ = std::move(handler);
}

void IpcConnection::setImmediateHandler(std::string method, MessageHandler handler) {
    std::lock_guard lock(mutex_);
    immediateMethod_ = std::move(method);
    immediateHandler_ = std::move(handler);
}

void IpcConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    interruptionHandler_ = std::move(handler);
}

void IpcConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    invalidationHandler_ = std::move(handler);
}

std::optional<std::string> IpcConnection::refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

// Adds first and compares afterwards, so racing threads cannot each pass on an old total. With 1
// MiB frames the bound is 4194304: at 4194000 bytes owed, another 500 make 4194500, which is
// refused and taken back.
bool IpcConnection::owe(std::size_t bytes) {
    const std::size_t bound = std::max(maxOwedBytes, 4 * maxFrameSize_);
    const std::size_t now = owed_.fetch_add(bytes) + bytes;
    if (now <= bound) return true;
    owed_ -= bytes;
    if (!overOwed_.exchange(true)) {
        PlatformLog::error("[IPC] Peer on " + label_ + " takes no replies: " + std::to_string(now) +
                           " bytes owed, past the limit of " + std::to_string(bound) + "; closing the connection");
        closed(true);
    }
    return false;
}

void IpcConnection::paid(std::size_t bytes) { owed_ -= bytes; }

std::optional<PeerCredentials> IpcConnection::peerCredentials() const {
    std::lock_guard lock(mutex_);
    return peer_;
}

bool IpcConnection::isValid() const {
    std::lock_guard lock(mutex_);
    return resumed_ && !finished_;
}

void IpcConnection::resume() {
    {
        std::lock_guard lock(mutex_);
        // Checked and set under one lock, so a repeated or concurrent call does nothing, as does a
        // call after invalidate().
        if (resumed_ || finished_) return;
        resumed_ = true;
    }
    if (end_ == End::client) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        bool ok = fd >= 0 && ipcsocket::makeAddress(path_.string(), address) &&
                  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (!ok) {
            // Kept before close(), which may overwrite errno.
            int err = errno;
            if (fd >= 0) ::close(fd);
            PlatformLog::debug("[IPC] Could not connect to " + path_.string() + ": " + std::strerror(err));
            closed(false);
            return;
        }
        limitSendTime(fd);
        std::lock_guard lock(mutex_);
        fd_ = fd;
        peer_ = ipcsocket::peerCredentials(fd);
    }
    // Comes after fd_ is stored, because readFrames copies it once and does not look again.
    startReader();
}

void IpcConnection::startReader() {
    try {
        // The thread owns a reference, so a resumed link lives on when its owner drops it, until
        // the peer leaves or the socket is shut down.
        platform::SignalStack::thread([self = shared_from_this()] { self->readerLoop(); }).detach();
    } catch (const std::system_error& e) {
        // Out of threads: this link ends, the process and its other links go on.
        PlatformLog::error("[IPC] Cannot start reading " + label_ + " (" + e.what() + "); closing the connection");
        closed(true);
    }
}

void IpcConnection::readerLoop() {
    // Nothing may leave a thread of its own: that would end the whole process.
    try {
        readFrames();
    } catch (const std::exception& e) {
        PlatformLog::error("[IPC] Reading " + label_ + " failed (" + e.what() + "); closing the connection");
        closed(true);
    }
}

void IpcConnection::readFrames() {
    int fd;
    {
        std::lock_guard lock(mutex_);
        fd = fd_;
    }
    IpcFrameDecoder decoder(maxFrameSize_);
    char buffer[16384];
    for (;;) {
        // Runs without mutex_, so senders and setters are not held up; a shutdown from another
        // thread wakes it like a departed peer.
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed(false);
            return;
        }
        decoder.append(std::string_view(buffer, static_cast<size_t>(n)));
        // One recv may bring several frames or part of one. A body of 20000 bytes does not fit the
        // 16384-byte buffer, so next() yields nothing until a later recv completes it.
        while (auto body = decoder.next()) {
            std::string why;
            auto message = IpcMessage::parse(*body, &why);
            if (!message) {
                PlatformLog::error("[IPC] Malformed message on " + label_ + " (" + why + "); closing the connection");
                closed(true);
                return;
            }
            {
                std::lock_guard lock(mutex_);
                if (finished_) return;
                // A listener's refusal comes first and alone; the end of the link follows.
                if (end_ == End::client && !heardFromPeer_ && !message->id && !message->isReply &&
                    message->method == refusalMethod) {
                    const auto& reason = message->params.value("reason", nlohmann::json());
                    refusal_ = reason.is_string() ? reason.get<std::string>().substr(0, maxRefusalText)
                                                  : std::string("no reason given");
                    PlatformLog::error("[IPC] " + path_.string() + " refused the connection: " + *refusal_);
                    // Skips setting heardFromPeer_, so the close that follows counts as an
                    // invalidation and not as an interruption.
                    continue;
                }
                // Any other well-formed message counts, one-way ones too; closed() reads this to
                // choose between interruption and invalidation.
                heardFromPeer_ = true;
            }
            if (!handleMessage(std::move(*message), body->size())) return;
        }
        // next() returns nothing both when it needs more bytes and after an oversized frame, so
        // the two are told apart here.
        if (decoder.failed()) {
            PlatformLog::error("[IPC] Frame of " + std::to_string(decoder.oversizedLength()) + " bytes on " + label_ +
                               " exceeds the limit of " + std::to_string(decoder.maxFrameSize()) +
                               " bytes; closing the connection");
            closed(true);
            return;
        }
    }
}

namespace {
// A message read and not yet handled (a request: not yet answered), counted against the
// link's bound until then; a request whose reply is never sent is paid when it is dropped.
struct Debt {
    std::weak_ptr<IpcConnection> link;
    std::size_t bytes;
    std::function<void(IpcConnection&, std::size_t)> pay;
    std::atomic<bool> answered{false};  // a reply is sent at most once
    std::atomic<bool> settled{false};
    void settle() {
        // Both an answered reply and the destructor come here. For a 300-byte request the first
        // takes 300 off owed_ and the second finds the flag set; subtracting twice could wrap the
        // unsigned total.
        if (settled.exchange(true)) return;
        if (auto self = link.lock()) pay(*self, bytes);
    }
    ~Debt() { settle(); }
};
} // namespace

// Sends a reply to the handler waiting under its id, a request with the immediate name to its
// handler on this reader thread, and the rest to the queue. Replies are not counted in owed_.
bool IpcConnection::handleMessage(IpcMessage message, std::size_t size) {
    std::weak_ptr<IpcConnection> weak = weak_from_this();
    if (message.isReply) {
        ReplyHandler handler;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(*message.id);
            if (it == pending_.end()) return true;  // an answer nobody waits for any more
            handler = std::move(it->second);
            // Erased before the handler is queued, so a second reply with the same id finds
            // nothing.
            pending_.erase(it);
        }
        queue_->async([weak, handler = std::move(handler), params = std::move(message.params)] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex_);
                if (self->finished_) return;
            }
            handler(params);
        });
        return true;
    }
    if (!owe(size)) return false;
    auto debt = std::make_shared<Debt>();
    debt->link = weak;
    debt->bytes = size;
    debt->pay = [](IpcConnection& link, std::size_t bytes) { link.paid(bytes); };
    Reply reply;
    if (message.id) {
        // Copies of the reply share one debt, so just the first call through any of them is sent.
        // Settling comes after the write, so a blocked write still counts both the request and its
        // reply frame. If no copy is called, the debt is paid when the last one goes.
        reply = [weak, id = *message.id, debt](nlohmann::json params) {
            if (debt->answered.exchange(true)) return;
            auto self = weak.lock();
            if (self) self->writeFrame(IpcMessage::reply(id, std::move(params)).frame());
            debt->settle();
        };
        MessageHandler immediate;
        {
            std::lock_guard lock(mutex_);
            if (!finished_ && message.method == immediateMethod_) immediate = immediateHandler_;
        }
        if (immediate) {
            immediate(message.method, message.params, std::move(reply));
            return true;
        }
    }
    // A one-way message is paid once handled; a request once answered (or dropped).
    queue_->async([weak, method = std::move(message.method), params = std::move(message.params), reply = std::move(reply),
                   debt = message.id ? nullptr : debt] {
        (void)debt;  // paid when this task goes
        auto self = weak.lock();
        if (!self) return;
        MessageHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            if (self->finished_) return;
            // Copied out and called without the lock, so the handler may replace handlers, send or
            // invalidate without blocking on mutex_.
            handler = self->messageHandler_;
        }
        if (handler) handler(method, params, reply);
    });
    return true;
}

// May run more than once for a link, as its shutdown wakes the reader, which calls it again;
// finish() ignores the later call. A client end that has heard from its peer is interrupted at end
// of stream but invalidated after an oversized frame; an accepted end is invalidated in both
// cases.
void IpcConnection::closed(bool protocolError) {
    bool interrupted;
    {
        std::lock_guard lock(mutex_);
        interrupted = end_ == End::client && heardFromPeer_ && !protocolError;
        if (protocolError && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    // The connection stays alive until the handler has run.
    try {
        // Going through the queue lets messages read before the end be handled first.
        queue_->async([self = shared_from_this(), interrupted] { self->finish(interrupted); });
    } catch (const std::system_error&) {
        // The queue could not start its thread, so it never ran anything: finishing here
        // keeps the handlers one at a time and still reports the end.
        finish(interrupted);
    }
}

void IpcConnection::finish(bool interrupted) {
    std::function<void()> handler;
    std::shared_ptr<void> admission;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        handler = interrupted ? interruptionHandler_ : invalidationHandler_;
        pending_.clear();
        messageHandler_ = nullptr;
        immediateHandler_ = nullptr;
        interruptionHandler_ = nullptr;
        invalidationHandler_ = nullptr;
        admission = std::move(admission_);
    }
    // Gives the listener's place back before the handler runs, and outside the lock.
    admission.reset();
    if (handler) handler();
}

// Unlike closed(), sets finished_ at once on the caller's thread, so messages still waiting on the
// queue are dropped; a handler already running is not waited for. The reader wakes and finds the
// link finished.
void IpcConnection::invalidate() {
    std::function<void()> handler;
    std::shared_ptr<void> admission;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        handler = std::move(invalidationHandler_);
        pending_.clear();
        messageHandler_ = nullptr;
        immediateHandler_ = nullptr;
        interruptionHandler_ = nullptr;
        invalidationHandler_ = nullptr;
        admission = std::move(admission_);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    admission.reset();
    if (!handler) return;
    try {
        queue_->async(handler);
    } catch (const std::system_error&) {
        handler();  // the queue never started, so nothing else of this link runs
    }
}

void IpcConnection::send(const std::string& method, nlohmann::json params) {
    // Blocks the caller until the frame is written or fails. On a client end not yet connected,
    // fd_ is -1 and the message is dropped.
    writeFrame(IpcMessage::oneWay(method, std::move(params)).frame());
}

void IpcConnection::sendWithReply(const std::string& method, nlohmann::json params, ReplyHandler onReply) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || fd_ < 0) return;
        id = nextId_++;
        // Registered before the write, because the reader may see the reply before writeFrame
        // returns.
        pending_[id] = std::move(onReply);
    }
    if (!writeFrame(IpcMessage::request(method, id, std::move(params)).frame())) {
        std::lock_guard lock(mutex_);
        pending_.erase(id);
    }
}

bool IpcConnection::writeFrame(const std::string& frame) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || fd_ < 0) return false;
        fd = fd_;
    }
    // Frames waiting for the writer count against what the link may owe.
    if (!owe(frame.size())) return false;
    // Declared after owe() succeeded, since a refused owe() has already taken its bytes back. It
    // covers each return below, and the wait for writeMutex_ counts too.
    struct Paid {
        IpcConnection& link;
        std::size_t bytes;
        ~Paid() { link.paid(bytes); }
    } paidOnReturn{*this, frame.size()};
    std::lock_guard lock(writeMutex_);
    std::size_t written = 0;
    while (written < frame.size()) {
        // send may take only part: if 60 bytes of a 100-byte frame go out, the next turn sends the
        // other 40. MSG_NOSIGNAL turns a departed peer into an error instead of a SIGPIPE, which
        // by default ends the process.
        ssize_t n = ::send(fd, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A peer that stops reading must not hold the sender for good.
            PlatformLog::error("[IPC] Peer on " + label_ + " takes no data; closing the connection");
            ::shutdown(fd, SHUT_RDWR);
            return false;
        }
        if (n <= 0) return false;  // the reader sees the end of the link and reports it
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace platform
