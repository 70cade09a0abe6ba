// The libcurl HTTP layer against a real loopback server (HTTP and HTTPS).
#include "platform/http/HttpCallbackBatch.h"
#include "platform/http/HttpClient.h"
#include "platform/concurrency/RunLoop.h"
#include "testsupport/LoopbackHttpService.h"
#include "testsupport/TestCertificates.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using testsupport::Gate;
using testsupport::LoopbackHttpService;
using testsupport::ScriptedResponse;

namespace {

// An upper bound for the waits in these tests, not a delay: a wait returns as soon as its
// condition holds, so a passing run doesn't spend this time, and a request that hangs ends in a
// failed check instead of a stuck test.
constexpr auto kLimit = std::chrono::seconds(20);

// Turns the asynchronous task into a blocking call by parking the thread on a future. Not usable
// from the main thread with a session whose completions go to the main queue: nothing would run
// the loop while the future waits. On a timeout it records a failure and returns an empty result,
// so the calling test goes on.
HttpResult perform(HttpSession& session, HttpRequest request) {
    // Shared ownership matters on the timeout path: perform() may return while the task is still
    // running, and a late completion must still find a live promise to write to.
    auto promise = std::make_shared<std::promise<HttpResult>>();
    auto future = promise->get_future();
    session.dataTask(std::move(request), [promise](HttpResult result) { promise->set_value(std::move(result)); })->resume();
    if (future.wait_for(kLimit) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        return {};
    }
    return future.get();
}

// Sets nothing but the URL. A request left like this goes out as GET, without a body or fields of
// its own; tests that need more change the returned value before handing it over.
HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

// Without an argument the service makes certificates of its own, which the test reads back through
// certificates() to trust their CA. Tests that need a certificate with particular names or dates
// pass one in.
LoopbackHttpService::Options httpsOptions(std::shared_ptr<testsupport::TestCertificates> certificates = nullptr) {
    LoopbackHttpService::Options options;
    options.https = true;
    options.certificates = std::move(certificates);
    return options;
}

// Returns 0 when the result holds no error, so one integer comparison covers both outcomes. The
// result that perform() returns after a timeout also gives 0, which is why success is elsewhere
// checked through the response and not through this value alone.
int errorCode(const HttpResult& result) { return result.error ? result.error->numericCode() : 0; }

} // namespace

TEST(HttpHeaders, LookupIgnoresCaseAndKeepsTheWrittenNames) {
    HttpHeaders headers{{"X-Request-ID", "1"}, {"content-type", "text/plain"}};
    // Adding under a name that is already there, in another case, appends a field instead of
    // replacing one. The list now holds three fields, and a lookup joins the two values in the
    // order they were added, as "1, 2", while exactName() answers with the spelling of the first.
    headers.add("x-request-id", "2");
    EXPECT_EQ(headers.value("x-REQUEST-id"), "1, 2");
    EXPECT_EQ(headers.exactName("X-REQUEST-ID"), "X-Request-ID");
    // set() overwrites in place: the field stays at index 1 but takes on the new spelling along
    // with the new value. The size therefore stays 3, and removing X-Request-ID afterwards takes
    // out both of its fields at once, which leaves 1.
    headers.set("Content-Type", "application/json");
    EXPECT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers.fields()[1], HttpHeaders::Field("Content-Type", "application/json"));
    headers.remove("X-REQUEST-ID");
    EXPECT_EQ(headers.size(), 1u);
    EXPECT_FALSE(headers.value("x-request-id"));
}

// Feeds raw header text to the parser and compares the whole field list, so order, spelling and
// trimming all count. A line that starts with a blank continues the value before it, joined by one
// space with its own surrounding blanks removed: "first" and " \t second part " become "first
// second part". Only the first colon splits a line, so "When: 10:30" keeps "10:30". Lines without
// a name or a colon are dropped without stopping the parse.
TEST(HttpHeaders, ReceivedLinesBecomeFieldsAsAServerWroteThem) {
    struct Case { const char* name; std::string lines; std::vector<HttpHeaders::Field> expected; };
    const Case cases[] = {
        {"plain", "Content-Type: application/json\nX-Request-ID:\t7 \n",
         {{"Content-Type", "application/json"}, {"X-Request-ID", "7"}}},
        {"folded value", "X-Long: first\n \t second part \nNext: n\n", {{"X-Long", "first second part"}, {"Next", "n"}}},
        {"fold with nothing before is a line of its own", " Lead: x\n", {{" Lead", "x"}}},
        {"no name or no colon", ": orphan\nno colon here\nKept: 1\n", {{"Kept", "1"}}},
        {"empty value, colon in value", "Empty:\nWhen: 10:30\n", {{"Empty", ""}, {"When", "10:30"}}},
        {"last line without its end", "A: 1\nB: 2", {{"A", "1"}, {"B", "2"}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto headers = HttpHeaders::fromReceivedLines(c.lines);
        EXPECT_EQ(headers.fields(), c.expected);
        EXPECT_EQ(headers.size(), c.expected.size());
    }
    // Repeated names stay separate fields after parsing and are joined only by the lookup. The
    // comparison with a list built by hand shows that the two ways of making headers give equal
    // objects.
    const auto received = HttpHeaders::fromReceivedLines("x-request-id: 1\nX-Request-ID: 2\n");
    EXPECT_EQ(received.value("X-REQUEST-ID"), "1, 2");
    EXPECT_EQ(received, (HttpHeaders{{"x-request-id", "1"}, {"X-Request-ID", "2"}}));
}

// Parsed headers may share their received lines between copies, so each copy is changed in a
// different way here and all three are then compared. A change that reached the shared lines would
// show up in one of the other two.
TEST(HttpHeaders, ACopyChangesApartFromWhatItWasCopiedFrom) {
    const auto received = HttpHeaders::fromReceivedLines("A: 1\nB: 2\n");
    HttpHeaders copy = received;
    HttpHeaders second = copy;
    copy.set("a", "changed");
    copy.add("C", "3");
    second.remove("B");
    EXPECT_EQ(received.fields(), (std::vector<HttpHeaders::Field>{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(copy.fields(), (std::vector<HttpHeaders::Field>{{"a", "changed"}, {"B", "2"}, {"C", "3"}}));
    EXPECT_EQ(second.fields(), (std::vector<HttpHeaders::Field>{{"A", "1"}}));
    EXPECT_NE(copy, received);

    // Copies read on several threads at once split the shared lines once, alike for all.
    const auto shared = HttpHeaders::fromReceivedLines("X-One: 1\nX-Two: 2\n");
    // No copy is read before the threads start, so the first lookups, and with them the splitting
    // of the lines, can coincide. Each thread writes to its own element of a vector sized
    // beforehand, and the results are read after the joins, so the test itself needs no lock.
    std::vector<HttpHeaders> copies(4, shared);
    std::vector<std::optional<std::string>> seen(copies.size());
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        readers.emplace_back([&, i] { seen[i] = copies[i].value("x-two"); });
    }
    for (auto& reader : readers) reader.join();
    for (const auto& value : seen) EXPECT_EQ(value, "2");
}

// A curl result alone does not settle the error. CURLE_COULDNT_CONNECT needs the OS error:
// ENETUNREACH gives notConnectedToInternet while ECONNREFUSED gives cannotConnectToHost.
// CURLE_PEER_FAILED_VERIFICATION needs the verify result, where 10, 20 and 62 lead to three
// different certificate codes. The remaining rows pass 0 for whatever does not take part.
TEST(HttpErrorCodes, CurlResultsMapOntoTheURLLoadingCodes) {
    struct Case { CURLcode curl; long osErrno; long verify; HttpErrorCode expected; };
    const Case cases[] = {
        {CURLE_COULDNT_CONNECT, ENETUNREACH, 0, HttpErrorCode::notConnectedToInternet},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, 0, HttpErrorCode::cannotConnectToHost},
        {CURLE_COULDNT_RESOLVE_HOST, 0, 0, HttpErrorCode::cannotFindHost},
        {CURLE_OPERATION_TIMEDOUT, 0, 0, HttpErrorCode::timedOut},
        {CURLE_URL_MALFORMAT, 0, 0, HttpErrorCode::badURL},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, 0, HttpErrorCode::unsupportedURL},
        {CURLE_RECV_ERROR, ECONNRESET, 0, HttpErrorCode::networkConnectionLost},
        {CURLE_PARTIAL_FILE, 0, 0, HttpErrorCode::networkConnectionLost},
        {CURLE_SSL_CONNECT_ERROR, 0, 0, HttpErrorCode::secureConnectionFailed},
        {CURLE_PEER_FAILED_VERIFICATION, 0, 10, HttpErrorCode::serverCertificateHasBadDate},
        {CURLE_PEER_FAILED_VERIFICATION, 0, 20, HttpErrorCode::serverCertificateHasUnknownRoot},
        {CURLE_PEER_FAILED_VERIFICATION, 0, 62, HttpErrorCode::serverCertificateUntrusted},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpError::codeFor(c.curl, c.osErrno, c.verify), c.expected) << curl_easy_strerror(c.curl);
    }
    // Pins the raw numbers of two codes, because the session tests below compare plain integers
    // such as -1001 and -999 and not the enumerators.
    EXPECT_EQ(static_cast<int>(HttpErrorCode::notConnectedToInternet), -1009);
    EXPECT_EQ(static_cast<int>(HttpErrorCode::timedOut), -1001);
}

TEST(HttpSession, DeliversStatusBodyAndServerHeaderNamesOffTheCallersThread) {
    LoopbackHttpService service;
    ScriptedResponse answer = ScriptedResponse::json(201, R"({"ok":true})");
    answer.headers.add("X-Request-ID", "abc-1");
    service.respond("GET", "/v1/thing", answer);

    HttpSession session;
    auto caller = std::this_thread::get_id();
    auto promise = std::make_shared<std::promise<std::pair<HttpResult, bool>>>();
    auto future = promise->get_future();
    session.dataTask(get(service.url("/v1/thing?a=1")), [&, promise](HttpResult result) {
        // Both facts about the thread can only be observed inside the completion, so they are
        // taken there and travel to the test together with the result. Being off the caller's
        // thread is not enough: the block must also be running on the session's own callback
        // queue.
        promise->set_value({std::move(result), std::this_thread::get_id() != caller && session.callbackQueue()->isCurrent()});
    })->resume();
    ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
    auto [result, offCaller] = future.get();
    EXPECT_TRUE(offCaller);
    ASSERT_TRUE(result.response);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.response->statusCode, 201);
    EXPECT_EQ(result.response->body, R"({"ok":true})");
    EXPECT_EQ(result.response->headers.value("x-request-id"), "abc-1");
    // The lookup name is in lower case, yet the answer keeps the capitals the server sent, so the
    // received spelling survives the trip through libcurl.
    EXPECT_EQ(result.response->headers.exactName("x-request-id"), "X-Request-ID");
    EXPECT_EQ(service.requests().at(0).query, "a=1");

    // A request the caller keeps is the task's own, not a copy of it.
    auto kept = std::make_shared<const HttpRequest>(get(service.url("/v1/thing")));
    std::promise<int> status;
    auto task = session.dataTask(kept, [&](HttpResult shared) { status.set_value(shared.response ? shared.response->statusCode : 0); });
    EXPECT_EQ(&task->originalRequest(), kept.get());
    task->resume();
    auto statusFuture = status.get_future();
    ASSERT_EQ(statusFuture.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(statusFuture.get(), 201);
}

TEST(HttpSession, SendsDefaultHeadersUnlessTheRequestSetsTheSameName) {
    LoopbackHttpService service;
    HttpSessionConfiguration configuration;
    // The three defaults cover three situations: User-Agent is overridden by the request,
    // Accept-Language is left to stand, and X-Identity is a default whose value is empty.
    configuration.additionalHeaders = {{"User-Agent", "Default/1"}, {"X-Identity", ""}, {"Accept-Language", "en;q=1.0"}};
    HttpSession session(configuration);
    HttpRequest request = get(service.url("/h"));
    // Differs from the default only in case, which must be enough to replace it. The server is
    // expected to see "Mine/2" and not a second User-Agent field.
    request.headers.add("user-agent", "Mine/2");
    // A line break inside a value would end the field and begin a new one on the wire. The session
    // removes the CR and LF, so "a\r\nX-Evil: 1" arrives as the single value "aX-Evil: 1" and no
    // X-Evil field exists.
    request.headers.add("X-Injected", "a\r\nX-Evil: 1");
    perform(session, request);

    auto recorded = service.requests().at(0);
    EXPECT_EQ(recorded.header("User-Agent"), "Mine/2");
    EXPECT_EQ(recorded.header("Accept-Language"), "en;q=1.0");
    // (cpp-httplib drops fields with an empty value when it parses, so the empty X-Identity
    // default is not visible here; libcurl sends it as "X-Identity:".)
    EXPECT_EQ(recorded.header("X-Injected"), "aX-Evil: 1");
    EXPECT_FALSE(recorded.header("X-Evil"));
}

TEST(HttpSession, MethodsAndBodiesGoOutAsGiven) {
    LoopbackHttpService service;
    HttpSession session;
    struct Case { const char* method; std::optional<std::string> body; std::optional<std::string> contentType; };
    // The POST rows separate a body with a type, a body without one and no body at all. Left to
    // itself, libcurl labels POST data as application/x-www-form-urlencoded, so the row with "{}"
    // and no type checks that the server sees no Content-Type when the request names none.
    const Case cases[] = {
        {"POST", std::string("a=1&b=2"), std::string("application/x-www-form-urlencoded; charset=utf-8")},
        {"POST", std::string("{}"), std::nullopt},
        {"POST", std::nullopt, std::nullopt},
        {"PUT", std::string(R"({"password":"x"})"), std::string("application/json")},
        {"DELETE", std::nullopt, std::nullopt},
        {"PATCH", std::string("x"), std::string("text/plain")},
        {"GET", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // Empties the server's record so that requests().at(0) below is the request of this case
        // and not one left from an earlier case.
        service.clearRequests();
        HttpRequest request = get(service.url("/m"));
        request.method = c.method;
        request.body = c.body;
        if (c.contentType) request.headers.add("Content-Type", *c.contentType);
        auto result = perform(session, request);
        ASSERT_TRUE(result.response);
        auto recorded = service.requests().at(0);
        EXPECT_EQ(recorded.method, c.method);
        EXPECT_EQ(recorded.body, c.body.value_or(""));
        EXPECT_EQ(recorded.header("Content-Type"), c.contentType);
        // libcurl can add "Expect: 100-continue" to requests with a body by itself, which makes
        // the client wait for the server before it sends the body. No case may carry that field.
        EXPECT_FALSE(recorded.header("Expect"));
    }
}

// One session keeps its handles and each set of header lines between requests: a request
// sends only its own URL, method, body and fields, nothing of the one before it.
TEST(HttpSession, AKeptHandleCarriesNothingOfTheRequestBefore) {
    LoopbackHttpService service;
    service.respond("GET", "/a", ScriptedResponse::json(200, R"({"a":1})"));
    service.respond("GET", "/b", ScriptedResponse::json(200, R"({"b":2})"));
    HttpSessionConfiguration configuration;
    configuration.additionalHeaders = HttpHeaders{{"X-Session", "s"}};
    HttpSession session(configuration);
    struct Case {
        const char* method;
        const char* path;
        std::optional<std::string> body;
        std::optional<std::string> field;  // X-One
        std::string answer;
    };
    // The order of the rows is the test: each one leaves something on the handle that the next
    // must not inherit. X-One is set, then absent; HEAD, which has no response body, is followed
    // by a GET that must have one; a POST with a body is followed by a GET with the same X-One and
    // none. The last row drops X-One again after two sets with the value "2".
    const Case cases[] = {
        {"GET", "/a", std::nullopt, std::string("1"), R"({"a":1})"},
        {"GET", "/b", std::nullopt, std::nullopt, R"({"b":2})"},
        {"HEAD", "/a", std::nullopt, std::nullopt, ""},
        {"GET", "/a", std::nullopt, std::string("2"), R"({"a":1})"},
        {"POST", "/p", std::string("x=1"), std::string("2"), "{}"},
        {"GET", "/a", std::nullopt, std::string("2"), R"({"a":1})"},
        {"GET", "/b", std::nullopt, std::nullopt, R"({"b":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " X-One " + c.field.value_or("none"));
        service.clearRequests();
        HttpRequest request = get(service.url(c.path));
        request.method = c.method;
        request.body = c.body;
        if (c.field) request.headers.add("X-One", *c.field);
        auto result = perform(session, request);
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->body, c.answer);
        auto recorded = service.requests().at(0);
        EXPECT_EQ(recorded.method, c.method);
        EXPECT_EQ(recorded.path, c.path);
        EXPECT_EQ(recorded.body, c.body.value_or(""));
        EXPECT_EQ(recorded.header("X-One"), c.field);
        // The session's own field must still be there in each case, so clearing what belonged to
        // one request may not clear the defaults along with it.
        EXPECT_EQ(recorded.header("X-Session"), std::optional<std::string>("s"));
    }
    // Seven requests over one connection: changes of method, body and fields between them do not
    // cost a new one.
    EXPECT_EQ(service.connectionCount(), 1u);
}

TEST(HttpSession, KeepsOneConnectionAliveAcrossSequentialRequests) {
    LoopbackHttpService service;
    service.respond("GET", "/k", ScriptedResponse::json(200, "{}"));
    HttpSession session;
    // Ten requests, each finished before the next starts. A new connection for any of them would
    // raise the count above 1.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(perform(session, get(service.url("/k"))).response->statusCode, 200);
    EXPECT_EQ(service.connectionCount(), 1u);
}

// The proxy variables in the environment as each case sets them (the session reads them
// when it first sends), put back as they were afterwards.
class ProxyEnvironment {
public:
    // Both spellings of each variable are listed, since either may be set on the machine that runs
    // the tests. A name missing here would be neither cleared before a case nor put back after it.
    static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                             "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    // Clears all the listed names, not just the ones the case sets, so that a proxy configured on
    // the machine cannot reach the "no variable" case. The environment belongs to the whole
    // process, so an object of this class affects each thread that reads it while the object
    // lives.
    explicit ProxyEnvironment(const std::vector<std::pair<std::string, std::string>>& set) {
        for (const char* name : kNames) {
            // The value is copied into a string before the unsetenv() that follows, because the
            // pointer from getenv() need not stay valid once the variable changes.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
        for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Unsets first and restores second. Variables the case introduced but that did not exist
    // before are not in saved_, so restoring alone would leave them behind for later tests.
    ~ProxyEnvironment() {
        for (const char* name : kNames) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // A second object with the same saved values would put them back a second time, possibly while
    // another case's variables are in force.
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

// A session looks at the proxy variables once rather than for every transfer: a proxy they
// name still carries its requests, and hosts they exempt (or no variable at all) are still
// reached directly.
TEST(HttpSession, ProxyVariablesInTheEnvironmentStillApply) {
    LoopbackHttpService target;
    target.respond("GET", "/p", ScriptedResponse::json(200, R"({"from":"target"})"));
    LoopbackHttpService proxy;
    // A proxy is asked for the whole URL; this one answers every request itself.
    proxy.setFallback([](const testsupport::RecordedRequest&) { return ScriptedResponse::json(200, R"({"from":"proxy"})"); });
    const std::string proxyURL = proxy.baseURL();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
        bool viaProxy;
    };
    const std::vector<Case> cases = {
        {"no variable", {}, false},
        {"http_proxy", {{"http_proxy", proxyURL}}, true},
        {"all_proxy", {{"all_proxy", proxyURL}}, true},
        {"http_proxy with the host exempted", {{"http_proxy", proxyURL}, {"no_proxy", "127.0.0.1"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        proxy.clearRequests();
        // Declared before the session so that the variables are in place when the session first
        // sends, and, since locals are destroyed in reverse order, restored only after the session
        // is gone.
        ProxyEnvironment environment(c.environment);
        HttpSession session;
        // The second request runs after the session has already looked at the variables, so it
        // checks that the remembered decision is applied again and not just the first one.
        for (int i = 0; i < 2; ++i) {
            HttpResult result = perform(session, get(target.url("/p")));
            ASSERT_TRUE(result.response) << (result.error ? result.error->detail() : std::string("no response"));
            EXPECT_EQ(result.response->body, c.viaProxy ? R"({"from":"proxy"})" : R"({"from":"target"})");
        }
        // The bodies tell who answered; this count also rules out that a request for the direct
        // cases passed through the proxy. With two requests per case it is 2 or 0.
        EXPECT_EQ(proxy.requestCount(), c.viaProxy ? 2u : 0u);
    }
}

// The connection limit counts per host, however the session's requests alternate between
// hosts: with one connection a host, a request to a host whose connection is held waits,
// while requests to other hosts (the same address on another port, or the same port under
// another name, with or without a path) go out at once.
TEST(HttpSession, TheConnectionLimitCountsEachHostApart) {
    LoopbackHttpService held;
    auto gate = std::make_shared<Gate>();
    ScriptedResponse waiting = ScriptedResponse::json(200, R"({"from":"held"})");
    // The server takes the request in but holds the answer until the gate opens. That keeps the
    // connection busy for as long as the test needs it to be.
    waiting.gate = gate;
    held.respond("GET", "/", waiting);
    LoopbackHttpService other;
    other.respond("GET", "/", ScriptedResponse::json(200, R"({"from":"other"})"));
    HttpSessionConfiguration configuration;
    configuration.maximumConnectionsPerHost = 1;
    HttpSession session(configuration);

    // Unlike perform(), this returns the future without waiting, because several requests have to
    // be in flight at the same time.
    auto start = [&](const std::string& url) {
        auto promise = std::make_shared<std::promise<HttpResult>>();
        auto future = promise->get_future();
        session.dataTask(get(url), [promise](HttpResult result) { promise->set_value(std::move(result)); })->resume();
        return future;
    };
    const std::string heldURL = held.baseURL();
    auto first = start(heldURL + "/");
    // Makes sure the first request occupies the only connection to this host before the second is
    // started. Without the wait, either of the two could be the one that goes out.
    ASSERT_TRUE(held.waitForRequests(1, kLimit));
    // The same host, without a path: it waits for the held connection.
    auto second = start(heldURL);
    for (const std::string& url : {other.baseURL() + "/", other.baseURL() + "/?q=1"}) {
        SCOPED_TRACE(url);
        auto answer = start(url);
        ASSERT_EQ(answer.wait_for(kLimit), std::future_status::ready);
        HttpResult result = answer.get();
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->body, R"({"from":"other"})");
    }
    // By now two requests to the other host have been answered in full, so the second request had
    // ample opportunity to go out if the limit did not hold it back.
    EXPECT_EQ(held.requestCount(), 1u);
    // The held port under a name is another host: it goes out while the first still holds.
    auto byName = start("http://localhost:" + heldURL.substr(heldURL.rfind(':') + 1) + "/");
    EXPECT_TRUE(held.waitForRequests(2, kLimit));
    gate->open();
    for (auto* answer : {&first, &second, &byName}) {
        ASSERT_EQ(answer->wait_for(kLimit), std::future_status::ready);
        HttpResult result = answer->get();
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->body, R"({"from":"held"})");
    }
    // Three requests reached the held server: first, second once the connection came free, and the
    // one by name.
    EXPECT_EQ(held.requestCount(), 3u);
    EXPECT_EQ(other.requestCount(), 2u);
}

// Requests over the per-host limit wait for a connection: every one of them finishes,
// the cancelled ones with cancelled and only once, and no more connections open than allowed.
TEST(HttpSession, RequestsOverTheConnectionLimitWaitAndAllFinish) {
    LoopbackHttpService service;
    auto gate = std::make_shared<Gate>();
    ScriptedResponse held = ScriptedResponse::json(200, "{}");
    held.gate = gate;
    service.respond("GET", "/held", held);
    HttpSessionConfiguration configuration;
    configuration.maximumConnectionsPerHost = 2;
    HttpSession session(configuration);

    constexpr int kRequests = 48;
    // Guards the counters and arrays below, which the completions change on the callback queue
    // while the test thread reads them.
    std::mutex mutex;
    std::vector<int> completions(kRequests, 0);
    std::vector<int> codes(kRequests, 0);
    int finished = 0;
    std::condition_variable allFinished;
    std::vector<HttpDataTaskPtr> tasks;
    for (int i = 0; i < kRequests; ++i) {
        tasks.push_back(session.dataTask(get(service.url("/held")), [&, i](HttpResult result) {
            std::lock_guard lock(mutex);
            ++completions[static_cast<size_t>(i)];
            // One integer per request records the outcome, either the HTTP status or the error
            // code. The two cannot be mixed up, as statuses are positive and the codes are
            // negative.
            codes[static_cast<size_t>(i)] = result.response ? result.response->statusCode : errorCode(result);
            ++finished;
            allFinished.notify_all();
        }));
        tasks.back()->resume();
    }
    // Once two requests sit at the server, both connections are taken and nothing further can
    // leave the session until the gate opens. The tasks cancelled next, at 5, 6, 30 and 47, are
    // therefore still waiting for a turn.
    ASSERT_TRUE(service.waitForRequests(2, kLimit, "/held"));
    // The rest wait in the session; some of them give up before their turn.
    for (int i : {5, 6, 30, kRequests - 1}) tasks[static_cast<size_t>(i)]->cancel();
    gate->open();
    std::unique_lock lock(mutex);
    // Waiting releases the mutex, which the completions need in order to count themselves; it is
    // held again while the results are checked.
    ASSERT_TRUE(allFinished.wait_for(lock, kLimit, [&] { return finished == kRequests; })) << finished;
    for (int i = 0; i < kRequests; ++i) {
        bool cancelled = i == 5 || i == 6 || i == 30 || i == kRequests - 1;
        EXPECT_EQ(completions[static_cast<size_t>(i)], 1) << i;
        EXPECT_EQ(codes[static_cast<size_t>(i)], cancelled ? -999 : 200) << i;
    }
    EXPECT_LE(service.connectionCount(), 2u);
    // Only 48 - 4 = 44 requests arrive: a task cancelled while it waits for a connection is
    // dropped without being sent.
    EXPECT_EQ(service.requestCount("/held"), static_cast<size_t>(kRequests - 4));
}

TEST(HttpSession, TransportFailuresCarryTheirCodes) {
    HttpSession session;
    // A port that was just free: nobody listens there.
    int closedPort = 0;
    {
        LoopbackHttpService probe;
        closedPort = probe.port();
    }
    auto refused = perform(session, get("http://127.0.0.1:" + std::to_string(closedPort) + "/x"));
    EXPECT_FALSE(refused.response);
    EXPECT_EQ(errorCode(refused), -1004);

    // These two fail before any connection is made: the first for a scheme the session does not
    // handle, the second because the bracket of the IPv6 address is never closed.
    EXPECT_EQ(errorCode(perform(session, get("ftp://127.0.0.1/x"))), -1002);
    EXPECT_EQ(errorCode(perform(session, get("http://[::1/x"))), -1000);

    LoopbackHttpService service;
    ScriptedResponse dropped = ScriptedResponse::json(200, R"({"never":"sent"})");
    dropped.drop = true;
    service.respond("GET", "/drop", dropped);
    EXPECT_EQ(errorCode(perform(session, get(service.url("/drop")))), -1005);

    auto gate = std::make_shared<Gate>();
    ScriptedResponse stalled = ScriptedResponse::json(200, "{}");
    stalled.gate = gate;
    service.respond("GET", "/stall", stalled);
    HttpRequest slow = get(service.url("/stall"));
    // Far shorter than kLimit, so the request's own timeout ends it and not the limit in
    // perform(). The gate stays shut until perform() has returned, so no answer can arrive in
    // time; it is opened afterwards to let the server finish its held response.
    slow.timeout = std::chrono::milliseconds(300);
    auto timedOut = perform(session, slow);
    gate->open();
    EXPECT_EQ(errorCode(timedOut), -1001);
}

TEST(HttpSession, OversizedBodiesFail) {
    LoopbackHttpService service;
    service.respond("GET", "/big", ScriptedResponse::json(200, std::string(4096, 'x')));
    HttpSessionConfiguration configuration;
    // The body has 4096 bytes, four times the limit. The result must be an error and not a
    // response with the first 1024 bytes.
    configuration.maximumResponseBytes = 1024;
    HttpSession session(configuration);
    EXPECT_EQ(errorCode(perform(session, get(service.url("/big")))), -1103);
}

TEST(HttpSession, RedirectsStayOnTheSameHost) {
    LoopbackHttpService service;
    LoopbackHttpService::Options otherHostOptions;
    // Another loopback address acts as a second host without leaving the machine. Its request
    // count shows whether a redirect was followed there.
    otherHostOptions.bindAddress = "127.0.0.2";
    LoopbackHttpService otherHost(otherHostOptions);
    ScriptedResponse toSameHost = ScriptedResponse::json(302, "");
    // A relative location, which the session resolves against the URL of the request. The response
    // then reports the final URL and not the one first asked for.
    toSameHost.headers.add("Location", "/final");
    service.respond("POST", "/start", toSameHost);
    service.respond("GET", "/final", ScriptedResponse::json(200, R"({"final":1})"));
    ScriptedResponse toOtherHost = ScriptedResponse::json(307, "");
    toOtherHost.headers.add("Location", "http://127.0.0.2:" + std::to_string(otherHost.port()) + "/steal");
    service.respond("GET", "/away", toOtherHost);

    HttpSession session;
    HttpRequest post = get(service.url("/start"));
    post.method = "POST";
    post.body = "x=1";
    post.headers.add("Authorization", "Basic c2VjcmV0");
    auto followed = perform(session, post);
    ASSERT_TRUE(followed.response);
    EXPECT_EQ(followed.response->statusCode, 200);
    EXPECT_EQ(followed.response->url, service.url("/final"));
    auto finalRequest = service.requests("/final").at(0);
    // After a 302 the POST continues as a GET. The Authorization field goes along because the
    // target is on the same host.
    EXPECT_EQ(finalRequest.method, "GET");
    EXPECT_EQ(finalRequest.header("Authorization"), "Basic c2VjcmV0");

    HttpRequest away = get(service.url("/away"));
    away.headers.add("Authorization", "Basic c2VjcmV0");
    auto notFollowed = perform(session, away);
    // A redirect to another host is not an error: the 307 itself is handed back as the response,
    // and the caller decides what to do with it. Since nothing is sent there, the credentials
    // added above do not leave the first host.
    ASSERT_TRUE(notFollowed.response);
    EXPECT_EQ(notFollowed.response->statusCode, 307);
    EXPECT_EQ(otherHost.requestCount(), 0u);
}

TEST(HttpSession, CancelledAndOrphanedTasksCompleteOnceWithCancelled) {
    LoopbackHttpService service;
    auto gate = std::make_shared<Gate>();
    ScriptedResponse held = ScriptedResponse::json(200, "{}");
    held.gate = gate;
    service.respond("GET", "/held", held);

    auto session = std::make_unique<HttpSession>();
    auto promise = std::make_shared<std::promise<HttpResult>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto task = session->dataTask(get(service.url("/held")), [promise, calls](HttpResult result) {
        // Setting a promise twice throws, so only the first completion may touch it. The counter
        // still goes up each time, which leaves the verdict on duplicates to the check at the end
        // of the test.
        if (calls->fetch_add(1) == 0) promise->set_value(std::move(result));
    });
    // Cancelling a task that has not started does not complete it quietly or lose it: the
    // cancellation is reported once resume() is called.
    task->cancel();
    task->resume();
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(errorCode(future.get()), -999);

    auto orphanPromise = std::make_shared<std::promise<HttpResult>>();
    session->dataTask(get(service.url("/held")), [orphanPromise](HttpResult r) { orphanPromise->set_value(std::move(r)); })
        ->resume();
    // The session must be destroyed while this request is on the wire, not while it is still being
    // set up, so the test waits until the server has it.
    ASSERT_TRUE(service.waitForRequests(1, kLimit, "/held"));
    // Destroying the session ends its outstanding tasks with cancelled instead of dropping their
    // completions. The gate is still closed here, so the code cannot come from an answer.
    session.reset();
    auto orphan = orphanPromise->get_future();
    ASSERT_EQ(orphan.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(errorCode(orphan.get()), -999);
    gate->open();
    // Read last, after the session has gone, so that a second completion of the first task during
    // the teardown would be counted too.
    EXPECT_EQ(calls->load(), 1);
}

TEST(HttpSessionTLS, VerifiesTheServerAgainstTheTrustedCertificates) {
    LoopbackHttpService service(httpsOptions());
    service.respond("GET", "/tls", ScriptedResponse::json(200, R"({"tls":true})"));

    HttpSessionConfiguration trusting;
    // Trust comes from the CA the service generated, given to this one session. The system's store
    // is not touched, which is what the next session relies on.
    trusting.trustedCertificates = service.certificates()->caCertificate();
    HttpSession trustingSession(trusting);
    auto ok = perform(trustingSession, get(service.url("/tls")));
    ASSERT_TRUE(ok.response) << (ok.error ? ok.error->detail() : "");
    EXPECT_EQ(ok.response->body, R"({"tls":true})");

    // The system's store does not know the throwaway CA.
    HttpSession systemTrust;
    EXPECT_EQ(errorCode(perform(systemTrust, get(service.url("/tls")))), -1203);

    // A certificate for "localhost" alone does not cover the address 127.0.0.1.
    testsupport::TestCertificates::Options nameOnly;
    // Leaves a certificate that names only "localhost". The same service is then reached in two
    // ways: through its own URL, which succeeds, and by address, which fails on the name although
    // the CA is trusted.
    nameOnly.ipAddresses.clear();
    auto nameOnlyCertificates = std::make_shared<testsupport::TestCertificates>(nameOnly);
    LoopbackHttpService nameOnlyService(httpsOptions(nameOnlyCertificates));
    HttpSessionConfiguration trustingNameOnly;
    trustingNameOnly.trustedCertificates = nameOnlyCertificates->caCertificate();
    HttpSession nameOnlySession(trustingNameOnly);
    EXPECT_TRUE(perform(nameOnlySession, get(nameOnlyService.url("/tls"))).response);
    HttpRequest wrongName = get("https://127.0.0.1:" + std::to_string(nameOnlyService.port()) + "/tls");
    EXPECT_EQ(errorCode(perform(nameOnlySession, wrongName)), -1202);

    testsupport::TestCertificates::Options expiredOptions;
    // Valid from thirty days ago until yesterday. The CA is trusted below and the URL is the
    // service's own, so the dates are the one thing left to fail on, with -1201.
    expiredOptions.serverValidFromDays = -30;
    expiredOptions.serverValidUntilDays = -1;
    auto expired = std::make_shared<testsupport::TestCertificates>(expiredOptions);
    LoopbackHttpService expiredService(httpsOptions(expired));
    HttpSessionConfiguration trustingExpired;
    trustingExpired.trustedCertificates = expired->caCertificate();
    HttpSession expiredSession(trustingExpired);
    EXPECT_EQ(errorCode(perform(expiredSession, get(expiredService.url("/tls")))), -1201);
}

TEST(HttpSessionTLS, ServerKeyCheckSeesTheLeafKeyAndCanRefuseIt) {
    LoopbackHttpService service(httpsOptions());
    service.respond("GET", "/pin", ScriptedResponse::json(200, "{}"));
    // Shared with the check, which the session keeps and calls from its own side. The mutex goes
    // with it because the test thread reads the list while the session still exists.
    auto seen = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    std::string expectedKey = service.certificates()->serverPublicKeyDER();

    HttpSessionConfiguration pinned;
    pinned.trustedCertificates = service.certificates()->caCertificate();
    // Called with the host and the server's public key, in the same encoding as
    // serverPublicKeyDER(), so a plain string comparison decides. Returning false refuses the
    // connection.
    pinned.serverKeyCheck = [seen, mutex, expectedKey](const std::string& host, const std::string& key) {
        std::lock_guard lock(*mutex);
        seen->push_back(host);
        return key == expectedKey;
    };
    HttpSession pinnedSession(pinned);
    auto accepted = perform(pinnedSession, get(service.url("/pin")));
    ASSERT_TRUE(accepted.response);
    {
        std::lock_guard lock(*mutex);
        ASSERT_FALSE(seen->empty());
        EXPECT_EQ(seen->front(), "localhost");
    }

    // The copy keeps the trusted CA and replaces only the check. The certificate itself still
    // verifies, so the refusal can only come from the check, and it is reported with the same
    // -1202 as a certificate for the wrong name.
    HttpSessionConfiguration wrongPin = pinned;
    wrongPin.serverKeyCheck = [](const std::string&, const std::string&) { return false; };
    HttpSession wrongPinSession(wrongPin);
    auto refused = perform(wrongPinSession, get(service.url("/pin")));
    EXPECT_FALSE(refused.response);
    EXPECT_EQ(errorCode(refused), -1202);
}

TEST(HttpSession, CompletionsOnTheEngineThreadStillNeverRunOnTheCallersThread) {
    LoopbackHttpService service;
    service.respond("GET", "/e", ScriptedResponse::json(200, "{}"));
    HttpSessionConfiguration configuration;
    configuration.completionsOnEngineThread = true;
    HttpSession session(configuration);
    EXPECT_FALSE(session.callbackQueue());

    auto caller = std::this_thread::get_id();
    // The cancelled round is the harder one: its outcome is known before resume() is called, so
    // completing inside that call would be easy. The completion must still arrive on another
    // thread.
    for (bool cancelFirst : {false, true}) {
        auto promise = std::make_shared<std::promise<std::pair<HttpResult, bool>>>();
        auto future = promise->get_future();
        auto task = session.dataTask(get(service.url("/e")), [caller, promise](HttpResult result) {
            promise->set_value({std::move(result), std::this_thread::get_id() != caller});
        });
        if (cancelFirst) task->cancel();
        task->resume();
        ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
        auto [result, offCaller] = future.get();
        EXPECT_TRUE(offCaller);
        EXPECT_EQ(errorCode(result), cancelFirst ? -999 : 0);
    }
}

// What one engine pass ends reaches each queue in one block, in the order it was posted, and
// only once the batch closes; without a batch a post goes straight to its queue.
TEST(HttpCallbackBatch, HoldsPostsUntilItClosesAndKeepsTheirOrderPerQueue) {
    auto first = DispatchQueue::makeSerial("batch.first");
    auto second = DispatchQueue::makeSerial("batch.second");
    std::mutex mutex;
    std::vector<std::string> ran;
    // Makes a block that records its label when it runs. The label is copied into the block,
    // because the block may run long after note() has returned.
    auto note = [&](std::string what) {
        return [&, what] {
            std::lock_guard lock(mutex);
            ran.push_back(what);
        };
    };
    // An empty synchronous block on a serial queue returns only after everything queued before it
    // has run. Flushing both queues this way turns "has not run yet" into something the test can
    // check without sleeping.
    auto ranSoFar = [&] {
        first->sync([] {});
        second->sync([] {});
        std::lock_guard lock(mutex);
        return ran;
    };

    HttpCallbackBatch::post(first, note("direct"));
    EXPECT_EQ(ranSoFar(), std::vector<std::string>{"direct"});
    {
        HttpCallbackBatch batch;
        HttpCallbackBatch::post(first, note("a1"));
        HttpCallbackBatch::post(second, note("b1"));
        HttpCallbackBatch::post(first, note("a2"));
        {
            // A batch opened inside another gathers its own and hands them over first.
            HttpCallbackBatch inner;
            HttpCallbackBatch::post(first, note("inner"));
        }
        // With the inner batch gone, posts are gathered by the outer one again, behind a1 and a2.
        // The flush below therefore finds "inner", handed over when its batch closed, but none of
        // the outer posts.
        HttpCallbackBatch::post(first, note("a3"));
        EXPECT_EQ(ranSoFar(), (std::vector<std::string>{"direct", "inner"}));
    }
    auto all = ranSoFar();
    // Positions are compared only within the first queue. The two queues run independently, so b1
    // may land anywhere among the others and is just checked for being present.
    auto position = [&](const std::string& what) { return std::find(all.begin(), all.end(), what) - all.begin(); };
    ASSERT_EQ(all.size(), 6u);
    EXPECT_LT(position("a1"), position("a2"));
    EXPECT_LT(position("a2"), position("a3"));
    EXPECT_NE(std::find(all.begin(), all.end(), "b1"), all.end());
}

// Over one connection the answers come back in resume order, and so must the completions,
// however the engine batches them, whether the engine or the resuming thread started the
// request, and whether completions run on the engine thread or a queue. Tasks cancelled
// while their completion waits behind a busy callback queue still complete once.
TEST(HttpSession, CompletionsKeepResumeOrderAndRunOnceWhenCancelledBeforeDelivery) {
    LoopbackHttpService service;
    service.respond("GET", "/o", ScriptedResponse::json(200, "{}"));
    for (bool onEngineThread : {false, true}) {
        SCOPED_TRACE(onEngineThread ? "on the engine thread" : "on a callback queue");
        auto queue = DispatchQueue::makeSerial("completions");
        auto held = std::make_shared<Gate>();
        HttpSessionConfiguration configuration;
        // With a single connection the requests are answered one after another, so any disorder in
        // the completions would come from the delivery and not from the network.
        configuration.maximumConnectionsPerHost = 1;
        if (onEngineThread) {
            configuration.completionsOnEngineThread = true;
        } else {
            configuration.callbackQueue = queue;
            // Completions pile up behind this block until the gate opens.
            queue->async([held] { held->wait(kLimit); });
        }
        HttpSession session(configuration);

        constexpr int kRequests = 40;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> order;
        std::vector<int> calls(kRequests, 0);
        std::vector<int> codes(kRequests, 0);
        std::vector<HttpDataTaskPtr> tasks;
        for (int i = 0; i < kRequests; ++i) {
            tasks.push_back(session.dataTask(get(service.url("/o")), [&, i](HttpResult result) {
                std::lock_guard lock(mutex);
                ++calls[static_cast<size_t>(i)];
                codes[static_cast<size_t>(i)] = result.response ? result.response->statusCode : errorCode(result);
                // Only answered requests enter the order. Cancelled ones are counted in calls and
                // codes but have no place in the sequence of answers.
                if (result.response) order.push_back(i);
                changed.notify_all();
            }));
            tasks.back()->resume();
        }
        if (!onEngineThread) {
            // Half of the 40 requests have reached the server, although no completion could run
            // yet. That gives the cancellations below a mix of answered and waiting tasks to hit.
            ASSERT_TRUE(service.waitForRequests(static_cast<size_t>(kRequests / 2), kLimit, "/o"));
            // Some have been answered and wait behind the gate, some are still waiting for
            // the connection: cancelling all of them must not complete any twice.
            for (auto& task : tasks) task->cancel();
            held->open();
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kLimit, [&] {
            return std::all_of(calls.begin(), calls.end(), [](int n) { return n > 0; });
        }));
        // The lock is released around the flush because a completion still in the queue needs the
        // mutex; holding it here would deadlock. The flush lets a second completion of any task
        // run before the counts are checked.
        lock.unlock();
        queue->sync([] {});
        lock.lock();
        for (int i = 0; i < kRequests; ++i) {
            EXPECT_EQ(calls[static_cast<size_t>(i)], 1) << i;
            // Either code is right, since cancelling races with the answers. What is fixed is that
            // each task ends once, that answered ones keep their order, and that at least one was
            // answered.
            EXPECT_TRUE(codes[static_cast<size_t>(i)] == 200 || codes[static_cast<size_t>(i)] == -999) << i;
        }
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        if (onEngineThread) {
            EXPECT_EQ(order.size(), static_cast<size_t>(kRequests));
        }
        EXPECT_FALSE(order.empty());
        service.clearRequests();
    }
}

// Sessions whose completions go to the main queue are driven from the main loop: no engine
// thread, completions on the main thread in the order the answers ended, each exactly once,
// never inside the caller's resume() or cancel().
namespace {

// Making the main queue the callback queue is what selects the main-loop mode. Passing 1 gives
// strictly sequential answers for the tests that check order.
HttpSessionConfiguration onMainQueue(long connectionsPerHost = 6) {
    HttpSessionConfiguration configuration;
    configuration.callbackQueue = DispatchQueue::main();
    configuration.maximumConnectionsPerHost = connectionsPerHost;
    return configuration;
}

// Linux lists one directory per thread of the process under this path, so counting the entries
// counts the threads.
size_t threadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Records completions; checks each runs on the main thread and outside the calls that
// must not run it.
struct Recorder {
    std::vector<std::pair<int, int>> calls;  // (index, status or error code)
    bool offMain = false;
    bool insideCall = false;
    bool ranInsideCall = false;

    HttpCompletion completion(int index) {
        return [this, index](HttpResult result) {
            if (!isMainThread()) offMain = true;
            if (insideCall) ranInsideCall = true;
            calls.emplace_back(index, result.response ? result.response->statusCode : errorCode(result));
        };
    }
    // Marks the time during which no completion may run. A completion called from within resume()
    // or cancel() sees the mark and sets ranInsideCall, which the tests check at the end.
    void call(const std::function<void()>& what) {
        insideCall = true;
        what();
        insideCall = false;
    }
    // Runs the main loop while it waits, because the completions need that loop to progress. The
    // comparison is "at least", so a duplicate does not make the wait time out; tests check the
    // exact number afterwards.
    bool waitFor(size_t count) {
        return RunLoop::runUntil([&] { return calls.size() >= count; }, kLimit);
    }
};

// A request of a main-loop session makes progress only while the main loop runs: the loop
// runs until the server has seen the requests.
bool loopUntilTheServerSees(LoopbackHttpService& service, size_t count, const std::string& path) {
    auto seen = std::make_shared<std::atomic<bool>>(false);
    std::thread watcher([&service, count, path, seen] {
        if (service.waitForRequests(count, kLimit, path)) DispatchQueue::main()->async([seen] { *seen = true; });
    });
    // One second longer than the watcher's own limit, so the watcher has normally given up or
    // reported before the loop stops, and the join does not wait long.
    bool ok = RunLoop::runUntil([&] { return seen->load(); }, kLimit + std::chrono::seconds(1));
    watcher.join();
    return ok;
}

} // namespace

TEST(HttpSessionOnMainLoop, CompletesInResumeOrderOnTheMainThreadWithoutAnEngineThread) {
    LoopbackHttpService service;
    service.respond("GET", "/m", ScriptedResponse::json(200, "{}"));
    service.respond("GET", "/m2", ScriptedResponse::json(202, "{}"));
    // Counted with the service already running and the session not yet made, so that a later
    // difference points to a thread the session started.
    const size_t threadsBefore = threadCount();
    HttpSession session(onMainQueue(1));
    EXPECT_EQ(session.callbackQueue(), DispatchQueue::main());

    Recorder recorder;
    constexpr int kRequests = 12;
    std::vector<HttpDataTaskPtr> tasks;
    for (int i = 0; i < kRequests; ++i) {
        // The alternating paths give each index its own expected status: task 3 asks for /m2 and
        // must report 202. An answer delivered to the wrong neighbour would be noticed.
        tasks.push_back(session.dataTask(get(service.url(i % 2 ? "/m2" : "/m")), recorder.completion(i)));
        recorder.call([&] { tasks.back()->resume(); });
    }
    ASSERT_TRUE(recorder.waitFor(kRequests));
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(recorder.calls[static_cast<size_t>(i)], std::make_pair(i, i % 2 ? 202 : 200));
    }
    EXPECT_FALSE(recorder.offMain);
    EXPECT_FALSE(recorder.ranInsideCall);
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(service.connectionCount(), 1u);
    // Cancelling what has completed changes nothing.
    for (auto& task : tasks) task->cancel();
    // A completion caused by the late cancellations would sit in the main queue, so the queue is
    // emptied before the count is compared.
    RunLoop::drainMainQueue();
    EXPECT_EQ(recorder.calls.size(), static_cast<size_t>(kRequests));
}

// A request resumed on another thread goes out there; its answer is taken in by the main
// loop, which sleeps on the session's sockets meanwhile.
TEST(HttpSessionOnMainLoop, RequestsResumedOnOtherThreadsCompleteOnTheMainThread) {
    LoopbackHttpService service;
    service.respond("GET", "/b", ScriptedResponse::json(200, "{}"));
    HttpSession session(onMainQueue());
    Recorder recorder;
    std::vector<HttpDataTaskPtr> tasks;
    for (int i = 0; i < 8; ++i) tasks.push_back(session.dataTask(get(service.url("/b")), recorder.completion(i)));
    std::thread resumer([&] {
        for (auto& task : tasks) {
            task->resume();
            // Spreads the requests out, so that some are resumed while the main loop is already
            // asleep and has to notice them.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_TRUE(recorder.waitFor(tasks.size()));
    resumer.join();
    EXPECT_FALSE(recorder.offMain);
    // Only the codes are checked, not the order: with up to six connections the answers may
    // overtake each other.
    for (const auto& [index, code] : recorder.calls) EXPECT_EQ(code, 200) << index;
}

// Cancelled before it is resumed, while it is on the wire, or after its answer reached the
// socket but before the loop took it in: cancelled, once, and never inside cancel(). What
// fails at once (a malformed URL) completes on the loop's next pass, not inside resume().
TEST(HttpSessionOnMainLoop, CancellationsAndImmediateFailuresCompleteOnceOnALaterPass) {
    LoopbackHttpService service;
    auto gate = std::make_shared<Gate>();
    ScriptedResponse held = ScriptedResponse::json(200, "{}");
    held.gate = gate;
    service.respond("GET", "/held", held);
    service.respond("GET", "/quick", ScriptedResponse::json(200, "{}"));
    auto answerGate = std::make_shared<Gate>();
    ScriptedResponse answer = ScriptedResponse::json(200, "{}");
    answer.gate = answerGate;
    service.respond("GET", "/answer", answer);
    HttpSession session(onMainQueue());
    Recorder recorder;

    auto early = session.dataTask(get(service.url("/quick")), recorder.completion(0));
    recorder.call([&] { early->cancel(); });
    recorder.call([&] { early->resume(); });

    auto onTheWire = session.dataTask(get(service.url("/held")), recorder.completion(1));
    recorder.call([&] { onTheWire->resume(); });
    // Runs the loop until the request has arrived at the server, which puts the cancellation after
    // sending. The gate stays shut, so no answer can come first.
    ASSERT_TRUE(loopUntilTheServerSees(service, 1, "/held"));
    recorder.call([&] { onTheWire->cancel(); });

    // The main thread is not in the loop while the answer arrives.
    auto answered = session.dataTask(get(service.url("/answer")), recorder.completion(2));
    recorder.call([&] { answered->resume(); });
    ASSERT_TRUE(loopUntilTheServerSees(service, 1, "/answer"));
    answerGate->open();
    // Gives the answer time to reach the socket while the loop is not running. The cancellation
    // then meets an answer that has arrived but has not been taken in, and cancelled must win.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    recorder.call([&] { answered->cancel(); });

    auto malformed = session.dataTask(get("http://[::1/x"), recorder.completion(3));
    recorder.call([&] { malformed->resume(); });

    // The lambda after the check runs only when the check fails; it lists which tasks had
    // completed and with what code.
    ASSERT_TRUE(recorder.waitFor(4)) << [&] {
        std::string seen;
        for (const auto& [index, code] : recorder.calls) seen += std::to_string(index) + ":" + std::to_string(code) + " ";
        return seen;
    }();
    gate->open();
    // Whatever else the loop takes in now changes nothing.
    auto last = session.dataTask(get(service.url("/quick")), recorder.completion(4));
    last->resume();
    ASSERT_TRUE(recorder.waitFor(5));
    // The order between unrelated tasks is not part of this test, so the records are sorted by
    // index. A duplicate would still show, because the list would have more than five entries.
    std::sort(recorder.calls.begin(), recorder.calls.end());
    EXPECT_EQ(recorder.calls, (std::vector<std::pair<int, int>>{{0, -999}, {1, -999}, {2, -999}, {3, -1000}, {4, 200}}));
    EXPECT_FALSE(recorder.ranInsideCall);
    EXPECT_FALSE(recorder.offMain);
}

// A session destroyed on another thread while the main thread sleeps on its sockets: what
// was on the wire completes with cancelled, once, on the main thread; the loop lets go of
// the session's source.
TEST(HttpSessionOnMainLoop, ASessionDestroyedOnAnotherThreadCancelsAndLeavesTheLoop) {
    LoopbackHttpService service;
    auto gate = std::make_shared<Gate>();
    ScriptedResponse held = ScriptedResponse::json(200, "{}");
    held.gate = gate;
    service.respond("GET", "/held", held);
    // Counts relative to this value, so sources that other code has registered do not matter.
    // Creating the session adds one source right away, before any request.
    const size_t sourcesBefore = RunLoop::sourceCount();
    auto session = std::make_unique<HttpSession>(onMainQueue());
    EXPECT_EQ(RunLoop::sourceCount(), sourcesBefore + 1);
    Recorder recorder;
    // The task pointers are dropped at once. A resumed task does not depend on the caller keeping
    // it, and its completion still arrives.
    for (int i = 0; i < 3; ++i) session->dataTask(get(service.url("/held")), recorder.completion(i))->resume();

    ASSERT_TRUE(loopUntilTheServerSees(service, 3, "/held"));
    std::thread destroyer([&] {
        // Lets the main thread enter waitFor() first, so that the session is taken away while the
        // loop is already using it.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        session.reset();
    });
    EXPECT_TRUE(recorder.waitFor(3));
    destroyer.join();
    gate->open();
    // The source may leave the loop after the last completion has run, so the loop goes on until
    // the count is back where it was. The short run after it gives duplicates a chance to appear
    // before the exact count is checked.
    EXPECT_TRUE(RunLoop::runUntil([&] { return RunLoop::sourceCount() == sourcesBefore; }, kLimit));
    RunLoop::runFor(std::chrono::milliseconds(20));
    ASSERT_EQ(recorder.calls.size(), 3u);
    for (const auto& [index, code] : recorder.calls) EXPECT_EQ(code, -999) << index;
    EXPECT_FALSE(recorder.offMain);
}

// A completion that waits in a nested loop for another request still sees the completions
// that ended after its own in order, and its own request completes.
TEST(HttpSessionOnMainLoop, ACompletionWaitingInANestedLoopKeepsTheOrder) {
    LoopbackHttpService service;
    service.respond("GET", "/n", ScriptedResponse::json(200, "{}"));
    HttpSession session(onMainQueue(1));
    std::vector<std::string> order;
    bool nestedDone = false;
    auto first = session.dataTask(get(service.url("/n")), [&](HttpResult) {
        order.push_back("first");
        session.dataTask(get(service.url("/n")), [&](HttpResult result) {
                   order.push_back(result.response ? "nested" : "nested failed");
                   nestedDone = true;
               })
            ->resume();
        // Blocks inside a completion while the loop runs nested. With one connection, second was
        // resumed earlier and is answered before nested, so both must be delivered from this inner
        // loop, and "first returns" comes last. If delivery waited for the outer completion to
        // return, nestedDone would never be set and the wait would time out.
        EXPECT_TRUE(RunLoop::runUntil([&] { return nestedDone; }, kLimit));
        order.push_back("first returns");
    });
    auto second = session.dataTask(get(service.url("/n")), [&](HttpResult) { order.push_back("second"); });
    first->resume();
    second->resume();
    ASSERT_TRUE(RunLoop::runUntil([&] { return order.size() == 4; }, kLimit));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "nested", "first returns"}));
}

// Callers that spin on drainMainQueue rather than sleep in the loop still get completions.
TEST(HttpSessionOnMainLoop, SpinningOnDrainMainQueueDrivesTheSession) {
    LoopbackHttpService service;
    service.respond("GET", "/s", ScriptedResponse::json(200, "{}"));
    HttpSession session(onMainQueue());
    Recorder recorder;
    session.dataTask(get(service.url("/s")), recorder.completion(0))->resume();
    // The loop is written by hand instead of using waitFor(), as the test is about
    // drainMainQueue() alone moving the session forward. The deadline ends it if it does not, and
    // the pause keeps it from using a whole core.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (recorder.calls.empty() && std::chrono::steady_clock::now() < deadline) {
        RunLoop::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].second, 200);
}
