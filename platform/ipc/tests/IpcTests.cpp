/*
 * Tests the message format, the frame decoder, and connections and listeners over real sockets in
 * a temporary directory. Most socket tests start a listener, connect to it through IpcConnection
 * or a bare descriptor, and wait with a time limit for counters that the handlers raise on other
 * threads. Some need root, as they fork processes that take other uids, and one runs the test
 * program again under a lowered thread limit. Where a handler locks a test's mutex, the test
 * invalidates the listener before it takes that mutex for the cleanup, because invalidate() joins
 * the accept thread.
 */
#include "platform/ipc/IpcConnection.h"
#include "testsupport/MainQueueWait.h"
#include "platform/ipc/IpcFrameDecoder.h"
#include "platform/ipc/IpcListener.h"
#include "platform/ipc/IpcMessage.h"
#include "platform/tunnels/NETunnelServiceClient.h"
#include "platform/tunnels/NEVPNError.h"
#include "platform/base/PlatformLog.h"
#include "platform/concurrency/RunLoop.h"

#include "testsupport/TempHome.h"

#include "testsupport/SearchableAncestors.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <thread>
#include <map>
#include <mutex>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Collects what the platform log says, for the lines a closed link must leave.
class LogCapture {
public:
    LogCapture() {
        // Lines may be logged from the listener's and the connections' threads, hence the mutex.
        PlatformLog::setHandler([this](PlatformLog::Level level, const std::string& text) {
            std::lock_guard lock(mutex_);
            if (level == PlatformLog::Level::error) errors_.push_back(text);
        });
    }
    // The handler holds this object's address, so it is taken out before the members go.
    ~LogCapture() { PlatformLog::setHandler(nullptr); }
    // Returns a copy, so the caller can walk through it while other threads go on logging.
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> errors_;
};

// The connection's handlers refer to this object, so a test declares it before the client and it
// is destroyed after it.
struct Flags {
    std::atomic<int> interrupted{0};
    std::atomic<int> invalidated{0};
};

// Returns the connection before resume(), so that a test can add its message handler first.
IpcConnectionPtr watchedClient(const std::filesystem::path& path, Flags& flags) {
    auto c = IpcConnection::connectTo(path);
    c->setInterruptionHandler([&flags] { ++flags.interrupted; });
    c->setInvalidationHandler([&flags] { ++flags.invalidated; });
    return c;
}

// Connects without IpcConnection, for tests that send arbitrary bytes, leave replies unread or
// just hold a place. Returns -1 when nobody accepts the connection.
int rawConnect(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies one byte less than the field holds; the zeroed struct supplies the closing zero.
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the peer closed the socket within the time limit.
bool closedByPeer(int fd) {
    // With this limit a socket that stays open makes recv() fail after five seconds, so the check
    // answers false and does not hang. Bytes that come before the end, such as the frame that
    // explains a refusal, are read and dropped.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char b[64];
    for (;;) {
        ssize_t n = ::recv(fd, b, sizeof(b), 0);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

// A request whose params hold `depth` levels of objects or arrays, the outer object and
// params included.
std::string nestedBody(std::size_t depth, bool arrays) {
    std::string open, close;
    // Starts at 2 because the outer object and params are the first two levels. A depth of 4 with
    // arrays gives {"method":"m","params":{"a":[[]]}}. With objects the innermost one holds a 1;
    // with arrays the depth must be at least 3, or "a" would have no value.
    for (std::size_t level = 2; level < depth; ++level) {
        open += arrays ? "[" : "{\"a\":";
        close += arrays ? "]" : "}";
    }
    return R"({"method":"m","params":{"a":)" + open + (arrays ? "" : "1") + close + "}}";
}

std::string framed(const std::string& body) {
    // Puts the same header before a body as IpcMessage::frame() does, for bodies that no
    // IpcMessage would produce.
    auto n = static_cast<std::uint32_t>(body.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    return out + body;
}

// True when the socket is still open a little while after connecting: nobody closed it.
bool stillOpen(int fd) {
    ::usleep(100 * 1000);
    char b;
    // Without waiting, EAGAIN means that the socket is open and silent. An end of stream gives 0
    // and a waiting byte gives 1, and both count as not open.
    ssize_t n = ::recv(fd, &b, 1, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool logged(LogCapture& log, const std::string& text) {
    for (const auto& line : log.errors()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

class IpcTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = home_.path() / "t.sock"; }
    // A listener on path_ that lets `configure` set up each accepted connection, keeps the
    // last one in `serverEnd` and resumes it.
    std::shared_ptr<IpcListener> serve(IpcConnectionPtr& serverEnd, std::function<void(const IpcConnectionPtr&)> configure) {
        auto listener = IpcListener::make(path_);
        // Runs on the accept thread. The handlers are set before resume(), so no message can
        // arrive ahead of them. serverEnd is a variable of the test and is read there only after a
        // reply or another sign that the connection was served.
        listener->setAcceptHandler([&serverEnd, configure = std::move(configure)](const IpcConnectionPtr& c) {
            configure(c);
            serverEnd = c;
            c->resume();
            return true;
        });
        listener->resume();
        return listener;
    }
    testsupport::TempHome home_;
    std::filesystem::path path_;
};

} // namespace

TEST(IpcFrameDecoderTest, FramesArriveInAnyPieces) {
    std::string stream = IpcMessage::oneWay("a", {{"x", 1}}).frame() + IpcMessage::request("b", 9, {}).frame() +
                         IpcMessage::reply(9, {{"ok", true}}).frame();
    // Pieces of one and three bytes split the header itself, pieces of seven end at varying places
    // within frames, and the whole stream in one piece makes next() yield three bodies after a
    // single append().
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
    // The header announces 11 bytes, one more than the limit of 10. Its length is given explicitly
    // because the literal begins with zero bytes, where a plain C string would end.
    d.append(std::string("\0\0\0\x0b", 4) + std::string(11, 'x'));
    EXPECT_FALSE(d.next());
    EXPECT_TRUE(d.failed());
    EXPECT_EQ(d.oversizedLength(), 11u);
    // Even a valid frame is ignored now: with the announced body skipped, the decoder no longer
    // knows where a frame begins.
    d.append(IpcMessage::oneWay("a", {}).frame());
    EXPECT_FALSE(d.next());
}

TEST(IpcMessageTest, ParseRefusesWhatIsNotAMessage) {
    struct Case { const char* body; bool ok; };
    // The first three are the smallest request-like forms that pass: no id and no params, both of
    // them, and a reply. Each of the others breaks one rule, from an empty or missing method to an
    // id of -1, a list as params, cut-off JSON and bytes that are no text.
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
        // A refusal has to give its reason as well, since the reason is what a log line can show.
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.body;
        }
    }
}

TEST(IpcMessageTest, ParseRefusesNestingPastTheBound) {
    struct Case { std::size_t depth; bool ok; };
    // The first two rows lie on either side of the bound, so a shift by one in the depth count
    // shows up. The deep ones check that the parser stops at the bound, however much follows.
    const Case cases[] = {
        {IpcMessage::maxNestingDepth, true},
        {IpcMessage::maxNestingDepth + 1, false},
        {10'000, false},
        {100'000, false},
    };
    for (bool arrays : {true, false}) {
        for (const auto& c : cases) {
            std::string why;
            auto message = IpcMessage::parse(nestedBody(c.depth, arrays), &why);
            EXPECT_EQ(message.has_value(), c.ok) << c.depth << (arrays ? " arrays" : " objects");
            if (c.ok) {
                ASSERT_TRUE(message);
                // What was taken can be sent on as it came.
                EXPECT_EQ(IpcMessage::parse(message->body())->params, message->params);
            } else {
                EXPECT_EQ(why, "nested too deeply");
            }
        }
    }
}

// Sends a request and a one-way message to the server, which pushes an event of its own after
// each. Then the server's end goes away, and the client must report an interruption rather than an
// invalidation.
TEST_F(IpcTest, RequestsRepliesAndEventsBothWays) {
    std::mutex m;
    std::vector<std::string> serverSaw;
    IpcConnectionPtr serverEnd;
    std::optional<PeerCredentials> seenPeer;
    auto listener = serve(serverEnd, [&](const IpcConnectionPtr& c) {
        seenPeer = c->peerCredentials();
        // The connection keeps this handler, so a strong reference to itself in the capture would
        // keep the connection alive for good.
        c->setMessageHandler([&, weak = std::weak_ptr<IpcConnection>(c)](const std::string& method, const nlohmann::json& p,
                                                                        IpcConnection::Reply reply) {
            std::lock_guard lock(m);
            serverSaw.push_back(method);
            // The reply function is empty for a one-way message, so it is tested before the call.
            if (reply) reply({{"echo", p.value("text", "")}});
            if (auto self = weak.lock()) self->send("pushed", {{"n", 7}});
        });
    });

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
    // Two pushes are expected, one for "hello" and one for "oneWay", while only the first gets a
    // reply.
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return replied && pushed == 2; }, 5s));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(serverSaw, (std::vector<std::string>{"hello", "oneWay"}));
    }
    ASSERT_TRUE(seenPeer);
    // Both ends belong to this process, so the peer's pid is its own.
    EXPECT_EQ(seenPeer->pid, ::getpid());
    EXPECT_EQ(seenPeer->uid, ::getuid());
    EXPECT_EQ(seenPeer->gid, ::getgid());
    ASSERT_TRUE(client->peerCredentials());
    EXPECT_EQ(client->peerCredentials()->uid, ::geteuid());

    // The serving end goes away after answering: interrupted, once, and nothing after.
    serverEnd->invalidate();
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return flags.interrupted == 1; }, 5s));
    client->invalidate();
    // Leaves time for a stray callback: after an interruption, the client's own invalidate() must
    // not report anything more.
    RunLoop::runFor(50ms);
    EXPECT_EQ(flags.interrupted, 1);
    EXPECT_EQ(flags.invalidated, 0);
}

// A request named for the immediate handler is answered while the queue is still busy with
// what came before it; a one-way message of that name, and every other request, wait their turn.
TEST_F(IpcTest, ImmediateRequestsDoNotWaitForTheQueue) {
    std::mutex m;
    std::condition_variable changed;
    bool urgentAnswered = false;
    std::vector<std::string> queued;
    IpcConnectionPtr serverEnd;
    auto listener = serve(serverEnd, [&](const IpcConnectionPtr& c) {
        c->setMessageHandler([&](const std::string& method, const nlohmann::json&, IpcConnection::Reply reply) {
            // The wait below needs a lock it can let go of. While "slow" waits, the mutex is free
            // for the urgent handler.
            std::unique_lock lock(m);
            queued.push_back(method);
            // The first request holds the queue until the urgent one has been answered.
            if (method == "slow") changed.wait_for(lock, 5s, [&] { return urgentAnswered; });
            if (reply) reply({{"answered", method}});
        });
        c->setImmediateHandler("urgent", [&](const std::string& method, const nlohmann::json&, IpcConnection::Reply reply) {
            // A one-way message must not come here, so the reply function is set each time.
            ASSERT_TRUE(reply);
            // Replies before it raises urgentAnswered. "slow" goes on only after that, so its
            // answer cannot get ahead of this one.
            reply({{"answered", method}});
            std::lock_guard lock(m);
            urgentAnswered = true;
            changed.notify_all();
        });
    });

    Flags flags;
    auto client = watchedClient(path_, flags);
    client->resume();
    std::mutex answersMutex;
    std::vector<std::string> answers;
    const auto note = [&](const nlohmann::json& p) {
        std::lock_guard lock(answersMutex);
        answers.push_back(p.value("answered", ""));
    };
    client->sendWithReply("slow", {}, note);
    client->sendWithReply("urgent", {}, note);
    // Has the immediate handler's name but asks for no reply, so it goes through the queue and
    // adds no answer. That is why three answers are awaited for four messages.
    client->send("urgent", {});
    client->sendWithReply("later", {}, note);
    ASSERT_TRUE(testsupport::runMainQueueUntil(
        [&] {
            std::lock_guard lock(answersMutex);
            return answers.size() == 3;
        },
        10s));
    {
        std::lock_guard lock(answersMutex);
        // The urgent answer overtakes the slow one, though its request was sent second.
        EXPECT_EQ(answers, (std::vector<std::string>{"urgent", "slow", "later"}));
    }
    std::lock_guard lock(m);
    // The "urgent" seen here is the one-way message, in its turn between the two others.
    EXPECT_EQ(queued, (std::vector<std::string>{"slow", "urgent", "later"}));
    EXPECT_TRUE(urgentAnswered);
}

// Covers two ways for a connection to fail from the start: nobody listens at the path, or the
// accept handler returns false. Both must end in an invalidation, without an interruption.
TEST_F(IpcTest, NoListenerOrRefusedPeerInvalidates) {
    Flags none;
    auto lonely = watchedClient(path_, none);
    lonely->resume();
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return none.invalidated == 1; }, 5s));
    EXPECT_EQ(none.interrupted, 0);

    auto listener = IpcListener::make(path_);
    std::atomic<int> asked{0};
    listener->setAcceptHandler([&](const IpcConnectionPtr&) {
        ++asked;
        return false;
    });
    listener->resume();
    Flags flags;
    auto client = watchedClient(path_, flags);
    std::atomic<bool> replied{false};
    client->resume();
    // Sent although the listener will turn the connection down: its reply callback must not run
    // with an answer that nobody gave.
    client->sendWithReply("hello", {}, [&](const nlohmann::json&) { replied = true; });
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return flags.invalidated == 1; }, 5s));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(flags.interrupted, 0);
    EXPECT_FALSE(replied);
}

TEST_F(IpcTest, OversizedAndMalformedFramesCloseWithAnErrorLine) {
    struct Case { std::string bytes; std::string logged; };
    std::string big(4, '\0');
    big[1] = 0x10;  // announces 1 MiB + 0, beyond the 64 KiB limit below
    // Each row is one closing error and a part of the line it must leave. The first sends a header
    // alone, since the length in it is enough for the refusal. The next two announce 3 and 2 bytes
    // and send just that many, so the frames are whole and the fault lies in their content.
    const Case cases[] = {
        {big, "exceeds the limit"},
        {std::string("\0\0\0\x03", 4) + "{x}", "Malformed message"},
        {std::string("\0\0\0\x02", 4) + "[]", "Malformed message"},
        // About 20 KB, far within the size limit, nested 10,000 deep.
        {framed(nestedBody(10'000, true)), "nested too deeply"},
    };
    IpcListener::Options options;
    options.maxFrameSize = 64 * 1024;
    auto listener = IpcListener::make(path_, options);
    std::atomic<int> serverInvalidated{0};
    std::vector<IpcConnectionPtr> keep;
    std::mutex m;
    listener->setAcceptHandler([&](const IpcConnectionPtr& c) {
        c->setInvalidationHandler([&] { ++serverInvalidated; });
        c->resume();
        std::lock_guard lock(m);
        // Holds a reference for the rest of the test, so the connection is ended by the bad frame
        // and not by its last owner going away.
        keep.push_back(c);
        return true;
    });
    listener->resume();
    int expectedClosures = 0;
    for (const auto& c : cases) {
        // A fresh capture for each case, so that the count of one below covers this case's lines
        // alone.
        LogCapture log;
        int fd = rawConnect(path_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(closedByPeer(fd)) << c.logged;
        ::close(fd);
        ++expectedClosures;
        // The counter runs on over all the cases, so it is compared with the number of closures so
        // far. The log is read only once the end has been reported.
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return serverInvalidated == expectedClosures; }, 5s));
        auto errors = log.errors();
        // One line, not several: a closed link is to be reported once.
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
        ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_gid, 4242u);
        }
        // A second listener replaces a leftover socket of an earlier run.
        auto again = IpcListener::make(path_, options);
        EXPECT_NO_THROW(again->resume());
        again->invalidate();
        EXPECT_FALSE(std::filesystem::exists(path_));
    }
    // Written after the block, so the first listener is gone by then and has no part in what
    // happens to the file.
    std::ofstream(path_) << "not a socket";
    auto listener = IpcListener::make(path_, options);
    try {
        listener->resume();
        FAIL() << "a regular file was replaced";
    } catch (const IpcException& e) {
        EXPECT_EQ(e.code(), IpcError::bindFailed);
    }
    // The exception alone would not show that the file survived the attempt.
    EXPECT_TRUE(std::filesystem::is_regular_file(path_));
}

// A child process takes another uid and connects. The accept handler must see the child's uid,
// gid, groups and pid, and its refusal must reach the child as a plain end of stream.
TEST_F(IpcTest, AcceptDecisionSeesAnotherUsersCredentials) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ::chmod(home_.path().c_str(), 0755);
    IpcListener::Options options;
    // Mode 0660 shuts out everyone but the owner and the group, so the child can connect only
    // through its membership in 4243.
    options.socketMode = 0660;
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

    // Filled in before the fork, which leaves the child little to do but system calls. The parent
    // has other threads, and a lock one of them held at the fork would stay locked in the child.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof(a.sun_path) - 1);
    pid_t child = ::fork();
    if (child == 0) {
        // The first group opens the socket to the child. The second has no use but to be found by
        // isMemberOf() below.
        gid_t groups[] = {4243, 4244};
        // The uid goes last, since the process may no longer change its groups once it has given
        // up root. Each exit code names the step that failed: 10 here, 11 for connecting and 12
        // for an answer that was not the end of the stream.
        if (::setgroups(2, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) _exit(11);
        char b;
        _exit(::recv(fd, &b, 1, 0) == 0 ? 0 : 12);  // refused: closed without a word
    }
    int status = 0;
    // The child ends after it has seen its connection closed, which comes after the handler's
    // decision, so "seen" is set by now.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::lock_guard lock(m);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->uid, 65534u);
    EXPECT_EQ(seen->gid, 65534u);
    EXPECT_EQ(seen->pid, child);
    EXPECT_TRUE(seen->isMemberOf(4244));
    EXPECT_FALSE(seen->isMemberOf(0));
}

TEST_F(IpcTest, ConnectionsPastTheBoundsAreRefusedWithALogLine) {
    struct Case { std::size_t total; std::size_t perUser; std::size_t accepted; const char* logged; std::size_t reserved; };
    // The first row runs into the total with room left per user, the second into the limit per
    // user with room left in total. The third uses the listener's defaults, where one user meets
    // its own limit first.
    const Case cases[] = {
        {3, 10, 3, "connections are open, the limit", 0},
        {10, 2, 2, "connections of this user are open, the limit", 0},
        {IpcListener::defaultMaxConnections, IpcListener::defaultMaxConnectionsPerUser,
         IpcListener::defaultMaxConnectionsPerUser, "connections of this user are open, the limit",
         IpcListener::defaultReservedForRoot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged + std::string(" ") + std::to_string(c.accepted));
        LogCapture log;
        IpcListener::Options options;
        options.socketMode = 0666;
        options.maxConnections = c.total;
        options.maxConnectionsPerUser = c.perUser;
        options.reservedForRoot = c.reserved;
        auto listener = IpcListener::make(path_, options);
        std::mutex m;
        std::vector<IpcConnectionPtr> kept;
        std::vector<uid_t> acceptedUids;
        // Shared, as a connection may report its end after this round is over.
        auto ended = std::make_shared<std::atomic<int>>(0);
        listener->setAcceptHandler([&](const IpcConnectionPtr& connection) {
            connection->setInvalidationHandler([ended] { ++*ended; });
            connection->resume();
            std::lock_guard lock(m);
            kept.push_back(connection);
            acceptedUids.push_back(connection->peerCredentials()->uid);
            return true;
        });
        listener->resume();
        // Takes the mutex itself, so it must not be called while the test holds it.
        auto acceptedCount = [&] {
            std::lock_guard lock(m);
            return acceptedUids.size();
        };

        std::vector<int> open;
        for (std::size_t i = 0; i < c.accepted; ++i) {
            open.push_back(rawConnect(path_));
            ASSERT_GE(open.back(), 0);
        }
        // Waits until all of them have been through the handler, so that the next connection is
        // the first one past the bound.
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return acceptedCount() == c.accepted; }, 5s));
        int refused = rawConnect(path_);
        ASSERT_GE(refused, 0);
        // The listener sends a frame with its reason first; closedByPeer() reads past it to the
        // end of the stream.
        EXPECT_TRUE(closedByPeer(refused));
        ::close(refused);
        EXPECT_TRUE(logged(log, "Refusing a connection from uid " + std::to_string(::getuid()))) << c.logged;
        EXPECT_TRUE(logged(log, c.logged));
        // Refusing one peer must leave those already admitted alone.
        for (int fd : open) EXPECT_TRUE(stillOpen(fd));
        EXPECT_EQ(acceptedCount(), c.accepted);  // the handler never saw the refused one

        // Left out where the total is the limit that was met, as another user would then be
        // refused too.
        if (::geteuid() == 0 && c.perUser < c.total) {
            // Another user is not held back by this user's connections.
            ::chmod(home_.path().c_str(), 0755);
            pid_t child = ::fork();
            if (child == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
                int fd = rawConnect(path_);
                if (fd < 0) _exit(11);
                timeval tv{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
                char b;
                ssize_t n = ::recv(fd, &b, 1, 0);
                // A refused connection would end or carry a frame within that second. Running into
                // the timeout therefore shows that the connection was let in.
                _exit(n < 0 && errno == EAGAIN ? 0 : 12);  // still open after a second
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            std::lock_guard lock(m);
            ASSERT_EQ(acceptedUids.size(), c.accepted + 1);
            EXPECT_EQ(acceptedUids.back(), 65534u);
        }

        // A connection that ends gives its place to the next.
        const auto before = acceptedCount();
        // With 2 accepted and the other user's connection on top, before is 3 and endedBefore is
        // 1.
        const int endedBefore = static_cast<int>(before - c.accepted);  // the other user's, if it came
        // The child has exited, so its connection ends by itself. This waits for that report, so
        // that it is not mistaken for the one caused by the close() below.
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return *ended == endedBefore; }, 5s));
        ::close(open.front());
        open.erase(open.begin());
        // Connects again only after the end was reported, when the place has been given up.
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return *ended == endedBefore + 1; }, 5s));
        open.push_back(rawConnect(path_));
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return acceptedCount() == before + 1; }, 5s));
        EXPECT_TRUE(stillOpen(open.back()));

        for (int fd : open) ::close(fd);
        // Comes before the lock: the accept handler takes m, so joining its thread with m held
        // could wait forever.
        listener->invalidate();
        std::lock_guard lock(m);
        for (auto& connection : kept) connection->invalidate();
    }
}

TEST_F(IpcTest, ARefusedConnectionHearsWhyAtOnce) {
    LogCapture log;
    IpcListener::Options options;
    // The raw connection made first takes this user's only place, so each one after it is refused.
    options.maxConnectionsPerUser = 1;
    auto listener = IpcListener::make(path_, options);
    std::mutex m;
    std::vector<IpcConnectionPtr> kept;
    listener->setAcceptHandler([&](const IpcConnectionPtr& connection) {
        connection->setMessageHandler([](const std::string&, const nlohmann::json&, IpcConnection::Reply reply) {
            if (reply) reply({{"ok", true}});
        });
        connection->resume();
        std::lock_guard lock(m);
        kept.push_back(connection);
        return true;
    });
    listener->resume();
    int first = rawConnect(path_);
    ASSERT_GE(first, 0);
    // The place must be taken before the second link tries; until then nothing would refuse it.
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] {
        std::lock_guard lock(m);
        return kept.size() == 1;
    }, 5s));

    // The link itself: ended, invalidated, with the listener's reason kept and logged.
    Flags flags;
    auto link = watchedClient(path_, flags);
    link->resume();
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return flags.invalidated == 1; }, 5s));
    // The link was never served, so its end is an invalidation and not an interruption.
    EXPECT_EQ(flags.interrupted, 0);
    ASSERT_TRUE(link->refusal().has_value());
    EXPECT_NE(link->refusal()->find("connections of this user are open"), std::string::npos) << *link->refusal();
    EXPECT_TRUE(logged(log, "refused the connection: too many connections"));

    // The tunnel service's client answers the member's request with that reason, instead of
    // nothing once its wait for a reply is over.
    auto client = NETunnelServiceClient::make(path_);
    for (int i = 0; i < 3; ++i) {  // a new link each time, each refused
        // The refusal comes back as a reply that holds an error, so the caller gets the reason and
        // not an empty result.
        auto reply = client->request("loadProfiles", nlohmann::json::object());
        ASSERT_TRUE(reply.has_value());
        ASSERT_TRUE(reply->contains("error")) << reply->dump();
        EXPECT_EQ((*reply)["error"]["code"], static_cast<long>(NEVPNError::connectionFailed));
        EXPECT_NE((*reply)["error"]["message"].get<std::string>().find("refused the connection: too many connections"),
                  std::string::npos)
            << reply->dump();
    }
    EXPECT_TRUE(stillOpen(first));  // the one that came first keeps its place
    ::close(first);
    listener->invalidate();
    std::lock_guard lock(m);
    for (auto& connection : kept) connection->invalidate();
}

TEST_F(IpcTest, APeerThatNeverReadsRepliesIsClosedOnceItIsOwedTooMuch) {
    LogCapture log;
    IpcConnectionPtr server;
    std::atomic<int> ended{0};
    const std::string answer(64 * 1024, 'r');
    auto listener = serve(server, [&](const IpcConnectionPtr& c) {
        // Refers to the string above, which is declared before the listener and so outlives it.
        c->setMessageHandler([&answer](const std::string&, const nlohmann::json&, IpcConnection::Reply reply) {
            if (reply) reply({{"text", answer}});
        });
        c->setInvalidationHandler([&ended] { ++ended; });
    });
    int fd = rawConnect(path_);
    ASSERT_GE(fd, 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // 40 requests of 256 KiB, 10 MiB in all, and not one reply read. The service takes what
    // it can owe (a few MiB) and then closes the link; taking them all would hold them all.
    const std::string request =
        IpcMessage::request("load", 1, {{"pad", std::string(256 * 1024, 'q')}}).frame();
    const std::size_t total = 40 * request.size();
    std::size_t sent = 0;
    bool closed = false;
    // Ends the loop if the service neither reads nor closes, so that a failure shows up as a
    // failed check and not as a hang.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (sent < total && !closed && std::chrono::steady_clock::now() < deadline) {
        // Goes on in the middle of a request after a partial send: with one request and 100 bytes
        // sent, it starts at byte 100 of the next copy. The service thus sees an unbroken row of
        // whole frames.
        const std::size_t at = sent % request.size();
        ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // The socket's buffer is full. The short wait lets the loop look at the deadline
            // again.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            closed = true;  // EPIPE or ECONNRESET: the service closed the link
        }
    }
    EXPECT_TRUE(closed) << sent << " of " << total << " bytes of requests taken";
    EXPECT_LT(sent, total);
    // The bound has to end the connection on the service's side too, not just stop its reading.
    EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return ended == 1; }, 5s));
    EXPECT_TRUE(logged(log, "takes no replies"));
    ::close(fd);

    // A peer that reads its replies is served on, however many it asks for.
    Flags flags;
    auto client = watchedClient(path_, flags);
    client->resume();
    std::atomic<int> answered{0};
    // The replies come to 100 times 64 KiB, or 6.25 MiB in all. What counts is how much is owed at
    // one time, and this client takes its replies as they come.
    for (int i = 0; i < 100; ++i) {
        client->sendWithReply("load", {{"pad", std::string(1024, 'q')}}, [&answered](const nlohmann::json&) { ++answered; });
    }
    EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return answered == 100; }, 20s));
    EXPECT_EQ(flags.invalidated + flags.interrupted, 0);
    client->invalidate();
    listener->invalidate();
    if (server) server->invalidate();
}

namespace {
// The threads of this process, as the kernel counts them.
std::size_t taskCount() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (auto* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(d);
    }
    return n;
}
} // namespace

// Eight users each holding every connection they may hold would fill the total; the last
// places stay root's, so the administrator still gets in. Real users: each one's
// connections come from a process of its own that took that uid.
TEST_F(IpcTest, OtherUsersFillingTheirPlacesLeaveRootsOwnFree) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (processes of other users)";
    LogCapture log;
    // The ThreadSanitizer's runtime starts a thread of its own along with the program's
    // first: one started and joined here leaves only the threads the test itself starts.
    std::thread([] {}).join();
    // The number the test waits to come back to at its end.
    const std::size_t threadsBefore = taskCount();
    IpcListener::Options options;
    options.socketMode = 0666;
    auto listener = IpcListener::make(path_, options);
    std::mutex m;
    std::vector<IpcConnectionPtr> kept;
    std::map<uid_t, std::size_t> acceptedOf;
    listener->setAcceptHandler([&](const IpcConnectionPtr& connection) {
        connection->resume();
        std::lock_guard lock(m);
        kept.push_back(connection);
        ++acceptedOf[connection->peerCredentials()->uid];
        return true;
    });
    listener->resume();
    ::chmod(home_.path().c_str(), 0755);
    auto accepted = [&](uid_t uid) {
        std::lock_guard lock(m);
        // Asks count() first, so that a question about a uid does not add an entry for it.
        return acceptedOf.count(uid) ? acceptedOf[uid] : std::size_t{0};
    };
    auto refusals = [&] {
        std::size_t n = 0;
        // Counts only the refusals made for root's sake; the other limits are worded differently.
        for (const auto& line : log.errors()) n += line.find("the places left are root's") != std::string::npos ? 1 : 0;
        return n;
    };

    const std::size_t perUser = IpcListener::defaultMaxConnectionsPerUser;
    const std::size_t users = IpcListener::defaultMaxConnections / perUser;  // enough to fill every place
    // The children hold their connections for as long as they wait on this pipe. Nothing is
    // written to it: once every copy of the write end is closed, their read() returns 0. Each
    // child therefore closes its own copy first, or it would wait for itself.
    int hold[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < users; ++i) {
        const uid_t uid = 47100 + static_cast<uid_t>(i);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(hold[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) _exit(10);
            for (std::size_t n = 0; n < perUser; ++n) {
                // The descriptor is not kept, as the connection stays open until the process ends.
                if (rawConnect(path_) < 0) _exit(11);
            }
            char b;
            _exit(::read(hold[0], &b, 1) == 0 ? 0 : 12);  // holds them until the test lets go
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
        // For instance, with 80 places, 10 for each user and 10 reserved, seven users take 70 and
        // the eighth is refused ten times. The last user can be shut out entirely because the
        // reserve is as large as one user's share.
        const bool last = i + 1 == users;
        if (!last) {
            // The next user starts only after this one has all its places, so that the refusals
            // fall on the last user alone.
            EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return accepted(uid) == perUser; }, 10s)) << uid;
        } else {
            // The last user finds only root's places left.
            EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return refusals() == perUser; }, 10s)) << refusals();
            EXPECT_EQ(accepted(uid), 0u);
        }
    }
    // Root gets in, up to its own bound.
    std::vector<int> rootLinks;
    for (std::size_t n = 0; n < perUser; ++n) rootLinks.push_back(rawConnect(path_));
    // Root is uid 0 to the listener, and these connections come from the test process itself.
    EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return accepted(0) == perUser; }, 10s)) << accepted(0);
    for (int fd : rootLinks) EXPECT_TRUE(stillOpen(fd));

    ::close(hold[1]);
    ::close(hold[0]);
    for (pid_t child : children) {
        // The status shows whether each child took its uid, made all its connections and held them
        // to the end.
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (int fd : rootLinks) ::close(fd);
    listener->invalidate();
    {
        std::lock_guard lock(m);
        for (auto& connection : kept) connection->invalidate();
        // Drops the last references the test has, so that the connections and their threads can
        // go.
        kept.clear();
    }
    // Each link's reader thread ends it and joins its queue's thread: the test is over once
    // they all have, not while some are still joining when the program exits.
    EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return taskCount() <= threadsBefore; }, 20s))
        << taskCount() << " threads, " << threadsBefore << " before";
}

namespace {
// Marks the run as the child's. The test below runs only when it is set, and the one that starts
// the child skips when it is, so the child does not start another.
constexpr const char* threadLimitChildVariable = "VELMORA_IPC_THREAD_LIMIT_CHILD";

} // namespace

// Run by OutOfThreadsEndsOnlyThoseConnections in a process of its own, as a throwaway user
// whose thread limit it lowers itself; skipped anywhere else.
TEST(IpcThreadLimitChild, ServesOnAfterThreadsRunOut) {
    if (!std::getenv(threadLimitChildVariable)) GTEST_SKIP() << "runs only inside the out-of-threads test";
    testsupport::TempHome home;
    const auto path = home.path() / "t.sock";
    LogCapture log;
    auto listener = IpcListener::make(path);
    std::mutex m;
    std::vector<IpcConnectionPtr> kept;
    std::atomic<int> accepted{0};
    // Shared with the handlers, as a connection may still report its end after the test's own
    // variables are gone.
    auto ended = std::make_shared<std::atomic<int>>(0);
    listener->setAcceptHandler([&](const IpcConnectionPtr& connection) {
        connection->setInvalidationHandler([ended] { ++*ended; });
        connection->setMessageHandler([](const std::string&, const nlohmann::json& p, IpcConnection::Reply reply) {
            if (reply) reply(p);
        });
        connection->resume();
        std::lock_guard lock(m);
        kept.push_back(connection);
        ++accepted;
        return true;
    });
    listener->resume();
    // Looks at the condition every 10 ms, up to 500 times, which makes about five seconds, and
    // once more at the end.
    auto waitFor = [](const std::function<bool()>& condition) {
        for (int i = 0; i < 500 && !condition(); ++i) ::usleep(10 * 1000);
        return condition();
    };

    // Room for three more threads: three readers, then none.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &original), 0);
    // Taken after resume(), so the accept thread is already included.
    const std::size_t base = taskCount();
    // Only the soft limit is lowered. The hard one stays, so the process can raise it again
    // without root. The kernel counts all threads of this uid against it, which is why the user
    // must have no other processes.
    rlimit lowered{base + 3, original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &lowered), 0);
    std::vector<int> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(rawConnect(path));
        ASSERT_GE(clients.back(), 0);
        // One at a time, so the first three connections get the threads that are left. The count
        // reaches 6 because the handler also finishes for those that find no thread.
        ASSERT_TRUE(waitFor([&] { return accepted == i + 1; }));
    }
    int refused = 0;
    for (int fd : clients) {
        if (!stillOpen(fd)) ++refused;
    }
    // Six connections and room for three threads leave three that are closed.
    EXPECT_EQ(refused, 3);
    EXPECT_TRUE(logged(log, "Cannot start reading"));
    ASSERT_TRUE(waitFor([&] { return *ended == 3; }));

    // Every connection that ends reports it, even with no thread to spare for its queue.
    for (int fd : clients) ::close(fd);
    // Three have reported their end already; closing the clients brings in the other three.
    ASSERT_TRUE(waitFor([&] { return *ended == 6; }));
    {
        std::lock_guard lock(m);
        kept.clear();  // their queues' threads end with them
    }
    // Needed before the next connection, which can have a thread only when the old ones have gone.
    ASSERT_TRUE(waitFor([&] { return taskCount() <= base; })) << taskCount() << " tasks, " << base << " before";

    // And the listener serves the next peer in full.
    int fd = rawConnect(path);
    ASSERT_GE(fd, 0);
    std::string request = IpcMessage::request("echo", 5, {{"x", 1}}).frame();
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    IpcFrameDecoder decoder(4096);
    std::optional<std::string> body;
    char buffer[256];
    // The reply may arrive in several pieces, so reading goes on until the decoder has a whole
    // body. The receive timeout makes a missing reply fail the check below.
    while (!body) {
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        ASSERT_GT(n, 0);
        decoder.append(std::string_view(buffer, static_cast<std::size_t>(n)));
        body = decoder.next();
    }
    auto reply = IpcMessage::parse(*body);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isReply);
    EXPECT_EQ(reply->params["x"], 1);
    ::close(fd);

    // Put back before the cleanup, which may need threads of its own.
    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &original), 0);
    listener->invalidate();
    std::lock_guard lock(m);
    for (auto& connection : kept) connection->invalidate();
}

TEST(IpcThreadLimitTest, OutOfThreadsEndsOnlyThoseConnections) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a throwaway user";
    if (std::getenv(threadLimitChildVariable)) GTEST_SKIP();
    // The thread limit counts every task of a user, so the child runs as a user nobody else is.
    const uid_t user = 3'000'000 + static_cast<uid_t>(::getpid() % 100'000);
    // Resolves to the program that is running, so the child executes the same tests.
    auto program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=IpcThreadLimitChild.ServesOnAfterThreadsRunOut";
    std::vector<std::string> environment;
    // The arguments and the environment are built before the fork, because a child of a process
    // with threads should not allocate memory before execve().
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back(std::string(threadLimitChildVariable) + "=1");
    std::vector<char*> envp;
    // The pointers are collected after the last entry was added, as a growing vector may move its
    // strings and leave earlier pointers behind.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {program.data(), filter.data(), nullptr};
    testsupport::SearchableAncestors reachable({program});

    pid_t child = ::fork();
    if (child == 0) {
        // Groups and gid first, while the process is still root. The codes 120 and 121 tell a
        // failed change of user and a failed execve() from a failed test.
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) _exit(120);
        ::execve(program.c_str(), argv, envp.data());
        _exit(121);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    pid_t done = 0;
    // 1200 rounds of 50 ms make one minute. waitpid() gives 0 while the child is still running.
    for (int i = 0; i < 1200 && done == 0; ++i) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0) ::usleep(50 * 1000);
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child did not finish within a minute";
    }
    // Tells a crash of the child from checks that failed in it, which end in a normal exit with
    // another code.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
