// Requests per second through the whole pipeline (manager, adapters, authorization,
// URL request, libcurl session, judging, decoding, main-queue callback) beside bare
// libcurl on one kept-alive connection, against the same loopback server in one run.
#include "ClientAPISDK/DefaultHeaders.h"
#include "ClientAPISDK/Manager.h"
#include "ClientAPISDK/User.h"

#include "platform/concurrency/RunLoop.h"
#include "testsupport/LoopbackHttpService.h"

#include "LoopbackCurrentUser.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>

using namespace clientapi;
using testsupport::LoopbackHttpService;
using testsupport::ScriptedResponse;

namespace {

using namespace restbench;

size_t discard(char*, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(size * count, '\0');
    return size * count;
}


void setUpBare(CURL* easy, const std::string& url, curl_slist* headers, std::string* body) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
}

void BM_BareLibcurl(benchmark::State& state) {
    std::string url = service().url("/v1/users/current");
    curl_slist* headers = pipelineHeaders();
    CURL* easy = curl_easy_init();
    std::string body;
    setUpBare(easy, url, headers, &body);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("request failed");
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) state.SkipWithError("unexpected status");
    }
    state.counters["requests_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
}
BENCHMARK(BM_BareLibcurl)->UseRealTime()->MinTime(3.0);

// The HTTP layer alone (session, engine thread, callback queue), without the SDK.
void BM_HttpSessionOnly(benchmark::State& state) {
    platform::HttpSessionConfiguration configuration;
    configuration.additionalHeaders = defaultHTTPHeaders(Configuration(nullptr, std::nullopt, Configuration::AuthorizationType::basicAuth));
    platform::HttpSession session(configuration);
    platform::HttpRequest request;
    request.url = service().url("/v1/users/current");
    std::mutex mutex;
    std::condition_variable finished;
    for (auto _ : state) {
        bool done = false;
        session.dataTask(request, [&](platform::HttpResult) {
            std::lock_guard lock(mutex);
            done = true;
            finished.notify_one();
        })->resume();
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
    }
    state.counters["requests_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HttpSessionOnly)->UseRealTime()->MinTime(3.0);

// The HTTP layer with the hop to the main queue that every pipeline callback takes.
void BM_HttpSessionToMainQueue(benchmark::State& state) {
    platform::HttpSessionConfiguration configuration;
    configuration.additionalHeaders = defaultHTTPHeaders(Configuration(nullptr, std::nullopt, Configuration::AuthorizationType::basicAuth));
    platform::HttpSession session(configuration);
    platform::HttpRequest request;
    request.url = service().url("/v1/users/current");
    for (auto _ : state) {
        bool done = false;
        session.dataTask(request, [&](platform::HttpResult) {
            platform::DispatchQueue::main()->async([&] { done = true; });
        })->resume();
        if (!platform::RunLoop::runUntil([&] { return done; }, std::chrono::seconds(10))) {
            state.SkipWithError("a request got no answer within 10 s");
            break;
        }
    }
    state.counters["requests_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HttpSessionToMainQueue)->UseRealTime()->MinTime(3.0);

void BM_FullPipeline(benchmark::State& state) {
    auto configuration = std::make_shared<Configuration>(std::make_shared<Provider>(), std::nullopt,
                                                         Configuration::AuthorizationType::basicAuth);
    Manager manager(configuration, std::make_shared<Storage>(), nullptr, nullptr, std::nullopt);
    auto endpoint = std::make_shared<CurrentUser>();
    for (auto _ : state) {
        bool done = false;
        bool decoded = false;
        auto request = Request<User>::make(false, endpoint);
        request->onSuccess = [&](std::optional<Response<User>> response) {
            decoded = response && response->data && response->data->id == 42;
            done = true;
        };
        request->onFailure = [&](std::optional<Response<Data>>, Error) { done = true; };
        manager.execute(request);
        if (!platform::RunLoop::runUntil([&] { return done; }, std::chrono::seconds(10)) || !decoded) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.counters["requests_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullPipeline)->UseRealTime()->MinTime(3.0);

// Many requests in flight at once: the pipeline with 64 outstanding requests against a
// libcurl multi handle driving 64 transfers, both over at most 6 connections.
void BM_FullPipelineConcurrent(benchmark::State& state) {
    auto configuration = std::make_shared<Configuration>(std::make_shared<Provider>(), std::nullopt,
                                                         Configuration::AuthorizationType::basicAuth);
    Manager manager(configuration, std::make_shared<Storage>(), nullptr, nullptr, std::nullopt);
    auto endpoint = std::make_shared<CurrentUser>();
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int finished = 0;
        int decoded = 0;
        for (int i = 0; i < batch; ++i) {
            auto request = Request<User>::make(false, endpoint);
            request->onSuccess = [&](std::optional<Response<User>> response) {
                decoded += response && response->data && response->data->id == 42 ? 1 : 0;
                ++finished;
            };
            request->onFailure = [&](std::optional<Response<Data>>, Error) { ++finished; };
            manager.execute(request);
        }
        if (!platform::RunLoop::runUntil([&] { return finished == batch; }, std::chrono::seconds(30))) {
            state.SkipWithError("batch did not finish");
            break;
        }
        if (decoded != batch) {
            state.SkipWithError("requests of the batch failed");
            break;
        }
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * batch, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullPipelineConcurrent)->Arg(64)->UseRealTime()->MinTime(3.0);

void BM_BareLibcurlMultiConcurrent(benchmark::State& state) {
    std::string url = service().url("/v1/users/current");
    const int batch = static_cast<int>(state.range(0));
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 24L);
    std::vector<CURL*> handles(static_cast<size_t>(batch));
    std::vector<std::string> bodies(static_cast<size_t>(batch));
    curl_slist* headers = pipelineHeaders();
    for (int i = 0; i < batch; ++i) {
        handles[static_cast<size_t>(i)] = curl_easy_init();
        setUpBare(handles[static_cast<size_t>(i)], url, headers, &bodies[static_cast<size_t>(i)]);
    }
    // At most 6 on the wire, the next added as one ends: left to libcurl's own per-host
    // limit, its pending list now and then stalls until a time-out.
    constexpr size_t connections = 6;
    for (auto _ : state) {
        size_t added = 0;
        for (; added < std::min(connections, handles.size()); ++added) curl_multi_add_handle(multi, handles[added]);
        int running = 0;
        int done = 0;
        do {
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    if (message->data.result != CURLE_OK) state.SkipWithError("a bare transfer failed");
                    curl_multi_remove_handle(multi, message->easy_handle);
                    ++done;
                    if (added < handles.size()) curl_multi_add_handle(multi, handles[added++]);
                }
            }
            if (done < batch) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        } while (done < batch);
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * batch, benchmark::Counter::kIsRate);
    for (auto* easy : handles) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
}
BENCHMARK(BM_BareLibcurlMultiConcurrent)->Arg(64)->UseRealTime()->MinTime(3.0);

} // namespace

// The loopback server runs in this process. Its gzip buffers, freed on worker threads,
// would otherwise make glibc hand memory back after every response, and each of those
// trims interrupts every CPU that runs one of our threads: a cost of the test rig, not of
// the code measured, and one that grows with the client's thread count.
int main(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
