// Qt's event loop drives what the main run loop would: its sources (here an HTTP session
// whose completions go to the main queue) and its blocks, with no RunLoop call of ours.
#include "platform/concurrency/DispatchQueue.h"
#include "platform/http/HttpSession.h"
#include "platform/concurrency/RunLoop.h"
#include "testsupport/LoopbackHttpService.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using testsupport::LoopbackHttpService;
using testsupport::ScriptedResponse;

platform::HttpRequest get(std::string url) {
    platform::HttpRequest request;
    request.url = std::move(url);
    return request;
}

// Runs Qt's event loop until done() holds or the limit passes.
bool spinQt(const std::function<bool()>& done, int limitMs = 20000) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(1);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
}

TEST(UiToolkitLoop, QtDrivesAMainQueueHttpSession) {
    LoopbackHttpService service;
    const size_t sourcesBefore = platform::RunLoop::sourceCount();
    service.respond("GET", "/q", ScriptedResponse::json(200, R"({"ok":1})"));
    platform::HttpSessionConfiguration configuration;
    configuration.callbackQueue = platform::DispatchQueue::main();
    configuration.maximumConnectionsPerHost = 1;
    auto session = std::make_unique<platform::HttpSession>(configuration);

    std::vector<int> order;
    bool offMain = false;
    constexpr int kRequests = 6;
    for (int i = 0; i < kRequests; ++i) {
        session
            ->dataTask(get(service.url("/q")),
                       [&, i](platform::HttpResult result) {
                           if (!platform::isMainThread()) offMain = true;
                           if (result.response && result.response->statusCode == 200) order.push_back(i);
                       })
            ->resume();
    }
    // One more resumed from another thread while Qt waits.
    std::thread([&] {
        session->dataTask(get(service.url("/q")), [&](platform::HttpResult result) {
                   if (!platform::isMainThread()) offMain = true;
                   if (result.response) order.push_back(kRequests);
               })
            ->resume();
    }).join();
    ASSERT_TRUE(spinQt([&] { return order.size() == kRequests + 1; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(offMain);

    // Gone from another thread: its sources leave the loop.
    std::thread([&] { session.reset(); }).join();
    EXPECT_TRUE(spinQt([&] { return platform::RunLoop::sourceCount() == sourcesBefore; }));
}

// A body larger than the socket buffers goes out piece by piece, each time the socket turns
// writable again: Qt's loop wakes for a socket that waits to write, not only to read.
TEST(UiToolkitLoop, QtSendsABodyLargerThanTheSocketBuffers) {
    LoopbackHttpService service;
    service.respond("POST", "/upload", ScriptedResponse::json(200, "{}"));
    platform::HttpSessionConfiguration configuration;
    configuration.callbackQueue = platform::DispatchQueue::main();
    platform::HttpSession session(configuration);
    constexpr size_t kBodyBytes = 32u << 20;
    platform::HttpRequest request = get(service.url("/upload"));
    request.method = "POST";
    request.body = std::string(kBodyBytes, 'b');
    std::optional<int> status;
    session
        .dataTask(std::move(request),
                  [&](platform::HttpResult result) { status = result.response ? result.response->statusCode : -1; })
        ->resume();
    ASSERT_TRUE(spinQt([&] { return status.has_value(); }));
    EXPECT_EQ(*status, 200);
    auto received = service.requests("/upload");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body.size(), kBodyBytes);
}

TEST(UiToolkitLoop, QtRunsASourceCallbackWhenItsFdIsReadable) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    // Counts the passes that found something to read (a callback may also run when the fd
    // has nothing: both Qt and a drain of the main queue may serve one readiness).
    int calls = 0;
    auto id = platform::RunLoop::addSource(fds[0], [&] {
        char buffer[16];
        bool got = false;
        while (::read(fds[0], buffer, sizeof buffer) > 0) got = true;
        if (got) ++calls;
    });
    std::thread([&] { [[maybe_unused]] auto written = ::write(fds[1], "x", 1); }).join();
    EXPECT_TRUE(spinQt([&] { return calls > 0; }));
    platform::RunLoop::removeSource(id);
    [[maybe_unused]] auto written = ::write(fds[1], "y", 1);
    spinQt([] { return false; }, 30);
    EXPECT_EQ(calls, 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace velmora
