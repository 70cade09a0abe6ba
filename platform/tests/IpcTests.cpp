/*
 * Drives the IPC layer from raw frame bytes up to whole connections over a Unix socket in a
 * temporary home. The decoder and parser tests need no socket; the others start a listener, set
 * handlers before resume(), and wait in RunLoop::runUntil for counters that the handlers raise. A
 * link that was established and then lost must report an interruption, while one that was not let
 * in must report an invalidation. Raw sockets and a forked child play the peers that the client
 * class cannot: one sending broken frames and one running as another user.
 */
#include "platform/IpcConnection.h"
#include "platform/IpcFrameDecoder.h"
#include "platform/IpcListener.h"
#include "platform/IpcMessage.h"
#include "platform/PlatformLog.h"
#include "platform/RunLoop.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Collects what the platform log says, for the lines a closed link must leave.
class LogCapture {
public:
    // The handler is shared by the whole process and holds this object's address, so only one
    // capture can be in force at a time. The mutex lets lines arrive from other threads while the
    // test reads them.
    LogCapture() {
        PlatformLog::setHandler([this](PlatformLog::Level level, const std::string& text) {
            std::lock_guard lock(mutex_);
            if (level == PlatformLog::Level::error) errors_.push_back(text);
        });
    }
    // Uninstalls the handler before the members it writes to are destroyed.
    ~LogCapture() { PlatformLog::setHandler(nullptr); }
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> errors_;
};

struct Flags {
    std::atomic<int> interrupted{0};
    std::atomic<int> invalidated{0};
};

// Returns the connection not yet resumed, so a caller can still add a message handler. The
// handlers refer to `flags`, which must outlive their last call.
IpcConnectionPtr watchedClient(const std::filesystem::path& path, Flags& flags) {
    auto c = IpcConnection::connectTo(path);
    c->setInterruptionHandler([&flags] { ++flags.interrupted; });
    c->setInvalidationHandler([&flags] { ++flags.invalidated; });
    return c;
}

int rawConnect(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The zeroed address keeps its last byte, so the path stays terminated even when it fills the
    // field.
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the peer closed the socket within the time limit.
bool closedByPeer(int fd) {
    // The limit applies to each recv, not to the whole wait; a timeout makes recv return -1 and so
    // counts as not closed.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char b[64];
    for (;;) {
        ssize_t n = ::recv(fd, b, sizeof(b), 0);
        // Zero is an orderly end of stream. Bytes that arrive before it are dropped and the loop
        // reads on.
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

class IpcTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = home_.path() / "t.sock"; }
    testsupport::TempHome home_;
    std::filesystem::path path_;
};

} // namespace

TEST(IpcFrameDecoderTest, FramesArriveInAnyPieces) {
    std::string stream = IpcMessage::oneWay("a", {{"x", 1}}).frame() + IpcMessage::request("b", 9, {}).frame() +
                         IpcMessage::reply(9, {{"ok", true}}).frame();
    // Pieces of 1 and 3 bytes split even the 4-byte length prefix, while the last size hands over
    // all three frames in one append.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
        IpcFrameDecoder d(1024);
        std::vector<IpcMessage> got;
        for (std::size_t i = 0; i < stream.size(); i += piece) {
            d.append(std::string_view(stream).substr(i, piece));
            while (auto body = d.next()) got.push_back(*IpcMessage::parse(*body));
        }
        ASSERT_EQ(got.size(), 3u) << "piece " << piece;
        EXPECT_EQ(got[0].method, "a");
        EXPECT_FALSE(got[0].id);
        EXPECT_EQ(got[0].params["x"], 1);
        EXPECT_EQ(got[1].id, 9u);
        EXPECT_TRUE(got[2].isReply);
        EXPECT_EQ(got[2].params["ok"], true);
    }
}

TEST(IpcFrameDecoderTest, OversizedFrameFailsForGood) {
    IpcFrameDecoder d(10);
    // The prefix announces 0x0b = 11 bytes against a limit of 10, one too many. The explicit
    // length 4 keeps the zero bytes, at which a plain C string would end.
    d.append(std::string("\0\0\0\x0b", 4) + std::string(11, 'x'));
    EXPECT_FALSE(d.next());
    EXPECT_TRUE(d.failed());
    EXPECT_EQ(d.oversizedLength(), 11u);
    // A well-formed frame after the failure must not revive the decoder, since the frame
    // boundaries are lost by then.
    d.append(IpcMessage::oneWay("a", {}).frame());
    EXPECT_FALSE(d.next());
}

TEST(IpcMessageTest, ParseRefusesWhatIsNotAMessage) {
    struct Case { const char* body; bool ok; };
    const Case cases[] = {
        {R"({"method":"m"})", true},
        {R"({"method":"m","id":3,"params":{"a":1}})", true},
        {R"({"reply":3,"params":{}})", true},
        {R"({"method":""})", false},
        {R"({"method":5})", false},
        {R"({"params":{}})", false},
        {R"({"method":"m","id":-1})", false},
        {R"({"method":"m","params":[1]})", false},
        {R"({"reply":"x"})", false},
        {R"([1,2])", false},
        {R"({"method":"m")", false},
        {"\xff\xfe", false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(IpcMessage::parse(c.body, &why).has_value(), c.ok) << c.body;
        // A refusal must also give its reason; nothing is asked of `why` for an accepted body.
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.body;
        }
    }
}

TEST_F(IpcTest, RequestsRepliesAndEventsBothWays) {
    auto listener = IpcListener::make(path_);
    std::mutex m;
    std::vector<std::string> serverSaw;
    IpcConnectionPtr serverEnd;
    std::optional<PeerCredentials> seenPeer;
    listener->setAcceptHandler([&](const IpcConnectionPtr& c) {
        seenPeer = c->peerCredentials();
        // The connection stores this handler, so capturing a shared pointer to itself would form a
        // cycle and keep it alive; the weak one is locked for each message.
        c->setMessageHandler([&, weak = std::weak_ptr<IpcConnection>(c)](const std::string& method, const nlohmann::json& p,
                                                                        IpcConnection::Reply reply) {
            std::lock_guard lock(m);
            serverSaw.push_back(method);
            // `reply` is empty for a one-way message, so it has to be tested before the call.
            if (reply) reply({{"echo", p.value("text", "")}});
            if (auto self = weak.lock()) self->send("pushed", {{"n", 7}});
        });
        // Kept so that the test can close the serving end itself later on.
        serverEnd = c;
        c->resume();
        return true;
    });
    listener->resume();

    Flags flags;
    auto client = watchedClient(path_, flags);
    std::atomic<int> pushed{0};
    client->setMessageHandler([&](const std::string& method, const nlohmann::json& p, IpcConnection::Reply reply) {
        EXPECT_EQ(method, "pushed");
        EXPECT_EQ(p["n"], 7);
        EXPECT_FALSE(reply);
        ++pushed;
    });
    client->resume();
    std::atomic<bool> replied{false};
    client->sendWithReply("hello", {{"text", "hi"}}, [&](const nlohmann::json& p) {
        EXPECT_EQ(p["echo"], "hi");
        replied = true;
    });
    client->send("oneWay", {});
    // The server pushes once for each message it gets, request or one-way, so "hello" and "oneWay"
    // together bring two pushes.
    ASSERT_TRUE(RunLoop::runUntil([&] { return replied && pushed == 2; }, 5s));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(serverSaw, (std::vector<std::string>{"hello", "oneWay"}));
    }
    ASSERT_TRUE(seenPeer);
    // Both ends live in this process, so the peer's credentials are the test's own.
    EXPECT_EQ(seenPeer->pid, ::getpid());
    EXPECT_EQ(seenPeer->uid, ::getuid());
    EXPECT_EQ(seenPeer->gid, ::getgid());
    ASSERT_TRUE(client->peerCredentials());
    EXPECT_EQ(client->peerCredentials()->uid, ::geteuid());

    // The serving end goes away after answering: interrupted, once, and nothing after.
    serverEnd->invalidate();
    ASSERT_TRUE(RunLoop::runUntil([&] { return flags.interrupted == 1; }, 5s));
    client->invalidate();
    // Gives a late or repeated callback time to show up before the counters are checked for
    // staying put.
    RunLoop::runFor(50ms);
    EXPECT_EQ(flags.interrupted, 1);
    EXPECT_EQ(flags.invalidated, 0);
}

TEST_F(IpcTest, NoListenerOrRefusedPeerInvalidates) {
    Flags none;
    auto lonely = watchedClient(path_, none);
    lonely->resume();
    // Nothing is bound at the path yet, so the link was not established and ends as invalidated,
    // not interrupted.
    ASSERT_TRUE(RunLoop::runUntil([&] { return none.invalidated == 1; }, 5s));
    EXPECT_EQ(none.interrupted, 0);

    auto listener = IpcListener::make(path_);
    std::atomic<int> asked{0};
    listener->setAcceptHandler([&](const IpcConnectionPtr&) {
        ++asked;
        // Returning false turns the peer away; the client then sees an invalidation, and its
        // pending reply handler must not run.
        return false;
    });
    listener->resume();
    Flags flags;
    auto client = watchedClient(path_, flags);
    std::atomic<bool> replied{false};
    client->resume();
    client->sendWithReply("hello", {}, [&](const nlohmann::json&) { replied = true; });
    ASSERT_TRUE(RunLoop::runUntil([&] { return flags.invalidated == 1; }, 5s));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(flags.interrupted, 0);
    EXPECT_FALSE(replied);
}

TEST_F(IpcTest, OversizedAndMalformedFramesCloseWithAnErrorLine) {
    struct Case { std::string bytes; std::string logged; };
    std::string big(4, '\0');
    // The length is big-endian, so this byte counts units of 65,536: 16 * 65,536 = 1,048,576. Only
    // the prefix is sent, so the refusal has to come from the announced length without waiting for
    // a body.
    big[1] = 0x10;  // announces 1 MiB + 0, beyond the 64 KiB limit below
    const Case cases[] = {
        {big, "exceeds the limit"},
        {std::string("\0\0\0\x03", 4) + "{x}", "Malformed message"},
        {std::string("\0\0\0\x02", 4) + "[]", "Malformed message"},
    };
    IpcListener::Options options;
    options.maxFrameSize = 64 * 1024;
    auto listener = IpcListener::make(path_, options);
    std::atomic<int> serverInvalidated{0};
    // Holds a reference to each server end until the test is over; the mutex guards the list
    // because the accept handler may run on another thread.
    std::vector<IpcConnectionPtr> keep;
    std::mutex m;
    listener->setAcceptHandler([&](const IpcConnectionPtr& c) {
        c->setInvalidationHandler([&] { ++serverInvalidated; });
        c->resume();
        std::lock_guard lock(m);
        keep.push_back(c);
        return true;
    });
    listener->resume();
    int expectedClosures = 0;
    for (const auto& c : cases) {
        // A fresh capture for each case, so the count of exactly one error line below belongs to
        // this case alone.
        LogCapture log;
        int fd = rawConnect(path_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(closedByPeer(fd)) << c.logged;
        ::close(fd);
        ++expectedClosures;
        // The peer can see the close before the server's handler has run, so the count is awaited
        // before the log is read.
        ASSERT_TRUE(RunLoop::runUntil([&] { return serverInvalidated == expectedClosures; }, 5s));
        auto errors = log.errors();
        ASSERT_EQ(errors.size(), 1u) << c.logged;
        EXPECT_NE(errors[0].find(c.logged), std::string::npos) << errors[0];
    }
}

TEST_F(IpcTest, SocketFileGetsItsModeAndGroupAndReplacesOnlyASocket) {
    IpcListener::Options options;
    options.socketMode = 0660;
    options.socketGroup = 4242;
    {
        auto listener = IpcListener::make(path_, options);
        listener->resume();
        struct stat st {};
        // lstat looks at the path itself, so a symbolic link to a socket would not pass.
        ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        // Giving a file to a group one does not belong to takes privilege, so the group is checked
        // only as root.
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_gid, 4242u);
        }
        // A second listener replaces a leftover socket of an earlier run.
        auto again = IpcListener::make(path_, options);
        EXPECT_NO_THROW(again->resume());
        again->invalidate();
        EXPECT_FALSE(std::filesystem::exists(path_));
    }
    // The temporary stream closes at the end of this statement, so the regular file is complete
    // before the listener meets it.
    std::ofstream(path_) << "not a socket";
    auto listener = IpcListener::make(path_, options);
    try {
        listener->resume();
        FAIL() << "a regular file was replaced";
    } catch (const IpcException& e) {
        EXPECT_EQ(e.code(), IpcError::bindFailed);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(path_));
}

TEST_F(IpcTest, AcceptDecisionSeesAnotherUsersCredentials) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ::chmod(home_.path().c_str(), 0755);
    IpcListener::Options options;
    options.socketMode = 0660;
    // Together with mode 0660 this lets the child in only through its supplementary group 4243, as
    // it is neither the owner nor root.
    options.socketGroup = 4243;
    auto listener = IpcListener::make(path_, options);
    std::mutex m;
    std::optional<PeerCredentials> seen;
    listener->setAcceptHandler([&](const IpcConnectionPtr& c) {
        std::lock_guard lock(m);
        seen = c->peerCredentials();
        return c->peerCredentials()->uid == 0;  // only root is let in
    });
    listener->resume();

    // Filled in before the fork, which leaves the child little more than system calls. It leaves
    // through _exit, so it does not run the test program's exit handlers.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof(a.sun_path) - 1);
    pid_t child = ::fork();
    if (child == 0) {
        gid_t groups[] = {4243, 4244};
        // setuid comes last because it gives up the privilege the other two calls need. The exit
        // codes tell the steps apart: 10 for identity, 11 for connect, 12 for an unexpected
        // answer.
        if (::setgroups(2, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) _exit(11);
        char b;
        _exit(::recv(fd, &b, 1, 0) == 0 ? 0 : 12);  // refused: closed without a word
    }
    int status = 0;
    // This blocks without running the main loop, so the accept decision must be made on another
    // thread or the child would wait on.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::lock_guard lock(m);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->uid, 65534u);
    EXPECT_EQ(seen->gid, 65534u);
    EXPECT_EQ(seen->pid, child);
    // 4244 is not the child's primary group, so finding it shows that supplementary groups are
    // read too; group 0 must be gone after setgroups and setgid.
    EXPECT_TRUE(seen->isMemberOf(4244));
    EXPECT_FALSE(seen->isMemberOf(0));
}
