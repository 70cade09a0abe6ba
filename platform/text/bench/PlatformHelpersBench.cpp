/*
 * Times the text, hashing, promise and subject helpers, one operation per pass of each benchmark
 * loop. Setup placed before a loop stays out of the measurement, and DoNotOptimize keeps results
 * that nothing else reads from being optimized away.
 */
#include "platform/base/Crypto.h"
#include "platform/text/DateFormatter.h"
#include "platform/concurrency/PassthroughSubject.h"
#include "platform/concurrency/Promise.h"
#include "platform/text/TextHelpers.h"

#include <benchmark/benchmark.h>

using namespace platform;

// The logger formats every line's date through the per-thread cache.
static void BM_CachedLogLineDate(benchmark::State& state) {
    auto now = std::chrono::system_clock::now();
    for (auto _ : state) {
        // The cache lookup sits inside the loop, so its cost is counted along with the formatting.
        benchmark::DoNotOptimize(DateFormatter::cached("yyyy-MM-dd HH:mm:ss.SSS Z").format(now));
        // Steps by 1.234 ms, so the milliseconds differ on each pass and the seconds change about
        // every 810 passes.
        now += std::chrono::microseconds(1234);
    }
}
BENCHMARK(BM_CachedLogLineDate);

// For comparison: a fresh formatter per call, which the cache avoids.
static void BM_FreshFormatterPerLine(benchmark::State& state) {
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state) {
        DateFormatter formatter("yyyy-MM-dd HH:mm:ss.SSS Z");
        benchmark::DoNotOptimize(formatter.format(now));
    }
}
BENCHMARK(BM_FreshFormatterPerLine);

static void BM_HTTPDateParse(benchmark::State& state) {
    auto formatter = DateFormatter::makeHTTPDateFormatter();
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatter->parse("Tue, 05 Mar 2024 13:07:09 GMT"));
    }
}
BENCHMARK(BM_HTTPDateParse);

static void BM_SHA256_1KiB(benchmark::State& state) {
    const std::string data(1024, 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crypto::sha256(data));
    }
    // Lets the report show bytes per second, at 1024 bytes hashed per pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_SHA256_1KiB);

static void BM_FoldingDiacritics(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(TextHelpers::foldingDiacritics("Jūratė's MacBook Pro"));
    }
}
BENCHMARK(BM_FoldingDiacritics);

// A settled promise through three inline handlers.
static void BM_PromiseChainInline(benchmark::State& state) {
    for (auto _ : state) {
        // The value runs 1, then 1 + 1 = 2, then 2 * 2 = 4, which `done` receives.
        auto p = Promise<int>::resolved(1)
                     .then(nullptr, [](int v) { return v + 1; })
                     .map(nullptr, [](int v) { return v * 2; })
                     .done(nullptr, [](int v) { benchmark::DoNotOptimize(v); });
        benchmark::DoNotOptimize(p.isFulfilled());
    }
}
BENCHMARK(BM_PromiseChainInline);

static void BM_SubjectSendToFourSubscribers(benchmark::State& state) {
    PassthroughSubject<int> subject;
    int sum = 0;
    std::vector<AnyCancellable> subscriptions;
    for (int i = 0; i < 4; ++i) {
        // One send(1) adds 4 * (1 + 1) = 8 to `sum`. The subscriptions are declared after the
        // subject and `sum`, so they are destroyed before either.
        subscriptions.push_back(subject.map([](int v) { return v + 1; }).sink([&](int v) { sum += v; }));
    }
    for (auto _ : state) {
        subject.send(1);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SubjectSendToFourSubscribers);

BENCHMARK_MAIN();
