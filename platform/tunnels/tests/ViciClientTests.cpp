#include "platform/tunnels/ViciClient.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <cstring>
#include <future>
#include <string>

using platform::ViciClient;
using platform::ViciMessage;
using namespace std::chrono_literals;

namespace {

// charon's side of one control connection: a listening socket in a temporary folder and
// the connection it accepted.
class FakeCharon {
public:
    explicit FakeCharon(const std::filesystem::path& folder) : path_((folder / "charon.vici").string()) {
        std::filesystem::create_directories(folder);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0) {
            throw std::runtime_error("cannot listen on " + path_);
        }
    }
    ~FakeCharon() {
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
    }
    const std::string& path() const { return path_; }
    void accept() { peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); }
    void send(const std::string& bytes) { ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void hangUp() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }

private:
    std::string path_;
    int listener_ = -1;
    int peer_ = -1;
};

} // namespace

// The tunnel's watcher sleeps in pollEvents() until charon says something: an event wakes it,
// and a stop (interrupt() from another thread) or charon going away ends the wait at once.
TEST(ViciClientTest, AnEndlessWaitWakesForEventsAndEndsAtInterruptOrHangUp) {
    testsupport::TempHome home;
    for (const bool byInterrupt : {true, false}) {
        SCOPED_TRACE(byInterrupt ? "interrupt" : "charon hangs up");
        FakeCharon charon(home.path() / (byInterrupt ? "a" : "b"));
        ViciClient client(charon.path());
        client.connect(5s);
        charon.accept();
        std::promise<std::string> firstEvent;
        bool eventSeen = false;
        client.setEventHandler([&](const std::string& name, const ViciMessage::Tree&) {
            if (!eventSeen) firstEvent.set_value(name);
            eventSeen = true;
        });
        auto waiting = std::async(std::launch::async, [&] { return client.pollEvents(ViciClient::kForever); });
        // Should a check below fail, the wait still ends before the test does.
        struct HangUpAtEnd {
            FakeCharon& charon;
            ~HangUpAtEnd() { charon.hangUp(); }
        } hangUpAtEnd{charon};

        charon.send(ViciMessage::packet(ViciMessage::PacketType::event, "ike-updown", ViciMessage::Tree::object()));
        auto event = firstEvent.get_future();
        ASSERT_EQ(event.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(event.get(), "ike-updown");
        EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);  // still waiting

        if (byInterrupt) {
            client.interrupt();
        } else {
            charon.hangUp();
        }
        ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(waiting.get());
    }
}
