// One local passcode check at the production cost (Argon2id, libsodium's interactive
// limits): slow enough to make guessing from a copied item expensive, quick enough for
// the member waiting to connect.

#include "Auth/LocalPasscodeStorage.h"

#include "testsupport/TempHome.h"

#include <benchmark/benchmark.h>

namespace {

void passcodeCheck(benchmark::State& state) {
    testsupport::TempHome home;
    velmora::LocalPasscodeStorage storage;
    if (!storage.setPasscode("correct horse")) {
        state.SkipWithError("the passcode could not be stored");
        return;
    }
    bool right = state.range(0) == 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(storage.matches(right ? "correct horse" : "wrong horse"));
    }
}
BENCHMARK(passcodeCheck)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void passcodeStore(benchmark::State& state) {
    testsupport::TempHome home;
    velmora::LocalPasscodeStorage storage;
    for (auto _ : state) {
        benchmark::DoNotOptimize(storage.setPasscode("correct horse"));
    }
}
BENCHMARK(passcodeStore)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
