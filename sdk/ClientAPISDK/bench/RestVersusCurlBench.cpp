// The REST pipeline against bare libcurl on the same loopback server, arms interleaved
// block by block within each round (which arm goes first swaps each block), so a change in
// the machine's load falls on both arms of a round alike. Prints per arm the median over
// rounds, the median, q1-q3 and extremes of the per-round paired ratios (pipeline throughput
// / bare throughput), and the load before and after:
//   sequential: one request at a time through the whole pipeline (manager, adapters,
//               authorization, session, judging, decoding, main-queue callback) against
//               curl_easy_perform on one kept-alive easy handle;
//   concurrent: batches of 64 requests in flight through the pipeline against a bare
//               multi handle driving 64 transfers, both over at most 6 connections.
// Both arms parse each JSON answer and check the member's id, as the pipeline decodes it.
// A request that fails or goes unanswered stops the run and says how it failed.
//   clientapisdk_rest_bench [rounds, default 100]
#include "ClientAPISDK/DefaultHeaders.h"
#include "ClientAPISDK/Manager.h"
#include "ClientAPISDK/User.h"

#include "benchsupport/RoundStatistics.h"
#include "platform/concurrency/RunLoop.h"
#include "testsupport/LoopbackHttpService.h"

#include "LoopbackCurrentUser.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace clientapi;
using testsupport::LoopbackHttpService;
using testsupport::ScriptedResponse;
using Steady = std::chrono::steady_clock;
using benchsupport::RoundStatistics;

namespace {

// A round: kBlocks blocks per arm, the arms alternating block by block (kSequentialBlock
// requests one after another, or one batch of kBatch in flight), so both arms of a round
// see the machine's load of the same few milliseconds.
constexpr int kSequentialBlock = 20;
constexpr int kSequentialBlocks = 10;
constexpr int kBatch = 64;
constexpr int kBatches = 8;
// Connections per host, as the pipeline's session keeps them.
constexpr size_t kConnections = 6;

using namespace restbench;

size_t keep(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}


void setUpBare(CURL* easy, const std::string& url, curl_slist* headers, std::string* body) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
}

// What a failed pipeline request came back with, so a failure says why.
std::string describe(const std::optional<Response<Data>>& response, const Error& error) {
    std::string text = "no error";
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
            text = "an error of unknown type";
        }
    }
    if (auto code = platformErrorCode(error)) text += " (code " + std::to_string(*code) + ")";
    if (response && response->data) text += ", body \"" + response->data->substr(0, 200) + "\"";
    return text;
}

// The bare arms' share of the pipeline's decoding: the JSON parsed, the member's id read.
void decodeBare(const std::string& body) {
    auto member = nlohmann::json::parse(body, nullptr, false);
    if (member.is_discarded() || !member.is_object() || member.value("id", 0) != 42) {
        throw std::runtime_error("a bare answer did not decode: \"" + body.substr(0, 200) + "\"");
    }
}

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

class Rig {
public:
    Rig()
        : configuration_(std::make_shared<Configuration>(std::make_shared<Provider>(), std::nullopt,
                                                         Configuration::AuthorizationType::basicAuth)),
          manager_(configuration_, std::make_shared<Storage>(), nullptr, nullptr, std::nullopt),
          endpoint_(std::make_shared<CurrentUser>()), url_(service().url("/v1/users/current")),
          headers_(pipelineHeaders()), easy_(curl_easy_init()), multi_(curl_multi_init()) {
        setUpBare(easy_, url_, headers_, &body_);
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kConnections) * 4);
        bodies_.resize(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            handles_.push_back(curl_easy_init());
            setUpBare(handles_.back(), url_, headers_, &bodies_[static_cast<size_t>(i)]);
        }
    }
    ~Rig() {
        for (auto* easy : handles_) curl_easy_cleanup(easy);
        curl_multi_cleanup(multi_);
        curl_easy_cleanup(easy_);
        curl_slist_free_all(headers_);
    }

    // Seconds one block of each arm takes.
    double pipelineSequential() {
        const auto start = Steady::now();
        for (int i = 0; i < kSequentialBlock; ++i) {
            bool done = false;
            bool decoded = false;
            std::string failure = "the answer did not decode";
            auto request = Request<User>::make(false, endpoint_);
            request->onSuccess = [&](std::optional<Response<User>> response) {
                decoded = response && response->data && response->data->id == 42;
                done = true;
            };
            request->onFailure = [&](std::optional<Response<Data>> response, Error error) {
                failure = describe(response, error);
                done = true;
            };
            manager_.execute(request);
            if (!platform::RunLoop::runUntil([&] { return done; }, std::chrono::seconds(10))) {
                throw std::runtime_error("a pipeline request got no answer within 10 s");
            }
            if (!decoded) throw std::runtime_error("a pipeline request failed: " + failure);
        }
        return secondsSince(start);
    }

    double bareSequential() {
        const auto start = Steady::now();
        for (int i = 0; i < kSequentialBlock; ++i) {
            body_.clear();
            long status = 0;
            if (curl_easy_perform(easy_) != CURLE_OK ||
                curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
                throw std::runtime_error("a bare request failed");
            }
            decodeBare(body_);
        }
        return secondsSince(start);
    }

    double pipelineConcurrent() {
        const auto start = Steady::now();
        int finished = 0;
        int decoded = 0;
        std::string failure = "an answer did not decode";
        for (int i = 0; i < kBatch; ++i) {
            auto request = Request<User>::make(false, endpoint_);
            request->onSuccess = [&](std::optional<Response<User>> response) {
                decoded += response && response->data && response->data->id == 42 ? 1 : 0;
                ++finished;
            };
            request->onFailure = [&](std::optional<Response<Data>> response, Error error) {
                if (finished == decoded) failure = describe(response, error);
                ++finished;
            };
            manager_.execute(request);
        }
        if (!platform::RunLoop::runUntil([&] { return finished == kBatch; }, std::chrono::seconds(30))) {
            throw std::runtime_error("a pipeline batch got " + std::to_string(finished) + " of " +
                                     std::to_string(kBatch) + " answers within 30 s");
        }
        if (decoded != kBatch) {
            throw std::runtime_error("a pipeline batch failed: " + std::to_string(kBatch - decoded) + " of " +
                                     std::to_string(kBatch) + " requests, the first with " + failure);
        }
        return secondsSince(start);
    }

    double bareConcurrent() {
        const auto start = Steady::now();
        for (auto& body : bodies_) body.clear();
        // At most kConnections on the wire, the next added as one ends: left to libcurl's
        // own per-host limit, its pending list now and then stalls until a time-out.
        size_t added = 0;
        for (; added < kConnections; ++added) curl_multi_add_handle(multi_, handles_[added]);
        int running = 0;
        int done = 0;
        do {
            curl_multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                if (message->data.result != CURLE_OK) {
                    throw std::runtime_error(std::string("a bare transfer failed: ") +
                                             curl_easy_strerror(message->data.result));
                }
                char* body = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &body);
                decodeBare(*reinterpret_cast<std::string*>(body));
                curl_multi_remove_handle(multi_, message->easy_handle);
                ++done;
                if (added < handles_.size()) curl_multi_add_handle(multi_, handles_[added++]);
            }
            if (done < kBatch) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        } while (done < kBatch);
        return secondsSince(start);
    }

private:
    std::shared_ptr<Configuration> configuration_;
    Manager manager_;
    std::shared_ptr<CurrentUser> endpoint_;
    std::string url_;
    curl_slist* headers_;
    CURL* easy_;
    std::string body_;
    CURLM* multi_;
    std::vector<CURL*> handles_;
    std::vector<std::string> bodies_;
};

struct Arms {
    std::vector<double> pipeline, bare, ratios;
    // Times a thread of the process went to sleep, per request: a measure of hand-offs and
    // wake-ups that does not move with the machine's load (the loopback server's threads,
    // the same for both arms, included).
    double pipelineSleeps = 0, bareSleeps = 0, requests = 0;
    // CPU time of the main thread, which drives both arms: what an arm costs apart from
    // its waiting (most of it the kernel's, sending and receiving over the loopback).
    double pipelineCpu = 0, bareCpu = 0;
};

long sleepsSoFar() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// The calling thread's CPU seconds so far.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One arm's block: its seconds, its sleeps and the main thread's CPU time added up.
double timed(const std::function<double()>& arm, double& sleeps, double& cpu) {
    const long before = sleepsSoFar();
    const double cpuBefore = threadCpuSeconds();
    const double seconds = arm();
    cpu += threadCpuSeconds() - cpuBefore;
    sleeps += static_cast<double>(sleepsSoFar() - before);
    return seconds;
}

// One round: the arms alternate block by block (which goes first swaps each block and
// each round); the round's rates are requests over the summed seconds of each arm.
void runRound(int round, int blocks, int requestsPerBlock, Arms& arms, const std::function<double()>& pipeline,
              const std::function<double()>& bare) {
    double pipelineSeconds = 0;
    double bareSeconds = 0;
    for (int block = 0; block < blocks; ++block) {
        if ((round + block) % 2 == 0) {
            pipelineSeconds += timed(pipeline, arms.pipelineSleeps, arms.pipelineCpu);
            bareSeconds += timed(bare, arms.bareSleeps, arms.bareCpu);
        } else {
            bareSeconds += timed(bare, arms.bareSleeps, arms.bareCpu);
            pipelineSeconds += timed(pipeline, arms.pipelineSleeps, arms.pipelineCpu);
        }
    }
    const double requests = static_cast<double>(blocks) * requestsPerBlock;
    arms.requests += requests;
    arms.pipeline.push_back(requests / pipelineSeconds);
    arms.bare.push_back(requests / bareSeconds);
    arms.ratios.push_back(bareSeconds / pipelineSeconds);
}

void report(const char* name, const Arms& arms, double goal) {
    const auto ratios = RoundStatistics::spread(arms.ratios);
    std::printf("%-12s pipeline %9.0f req/s   bare %9.0f req/s   paired ratio median %.3f (q1 %.3f, q3 %.3f, min %.3f, "
                "max %.3f)  goal >= %.1f\n"
                "             sleeps per request: pipeline %.2f, bare %.2f\n"
                "             main-thread CPU per request: pipeline %.1f us, bare %.1f us\n",
                name, RoundStatistics::quantile(arms.pipeline, 0.5), RoundStatistics::quantile(arms.bare, 0.5),
                ratios.median, ratios.q1, ratios.q3, ratios.min, ratios.max, goal, arms.pipelineSleeps / arms.requests,
                arms.bareSleeps / arms.requests, arms.pipelineCpu / arms.requests * 1e6,
                arms.bareCpu / arms.requests * 1e6);
}

} // namespace

// The loopback server runs in this process. Its gzip buffers, freed on worker threads,
// would otherwise make glibc hand memory back after every response: a cost of the rig,
// not of the code measured.
int main(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int exitCode = 0;
    std::printf("load before: %s\n", RoundStatistics::loadAverage().c_str());
    try {
        Rig rig;
        // One unrecorded round warms connections, caches and the server's threads.
        rig.pipelineSequential();
        rig.bareSequential();
        rig.pipelineConcurrent();
        rig.bareConcurrent();
        Arms sequential, concurrent;
        for (int round = 0; round < rounds; ++round) {
            runRound(round, kSequentialBlocks, kSequentialBlock, sequential, [&] { return rig.pipelineSequential(); },
                     [&] { return rig.bareSequential(); });
            runRound(round, kBatches, kBatch, concurrent, [&] { return rig.pipelineConcurrent(); },
                     [&] { return rig.bareConcurrent(); });
        }
        std::printf("REST pipeline vs bare libcurl, loopback, %d interleaved rounds (%d sequential, %d x %d concurrent per arm and round)\n",
                    rounds, kSequentialBlock * kSequentialBlocks, kBatches, kBatch);
        report("sequential", sequential, 0.8);
        report("64 in flight", concurrent, 1.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        exitCode = 1;
    }
    std::printf("load after: %s\n", RoundStatistics::loadAverage().c_str());
    curl_global_cleanup();
    return exitCode;
}
