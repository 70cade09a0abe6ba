// How long the answer of a large gateway catalogue holds the queue it is decoded on: the
// body of 20,000 gateways (regions of countries of gateways, each gateway with three
// technologies of one address each, as the service lists them) decoded into ServerBundle
// values, as Request<T>::didSucceed does for every answer. Answers are decoded on the
// queue their callbacks run on (the main queue), so this is time the user interface
// cannot draw or take input; more than about 50 ms is a visible stall.
//   clientapisdk_catalogue_bench [--benchmark_repetitions=N]
#include "ClientAPISDK/DataDecoder.h"
#include "ClientAPISDK/ServerBundle.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

json gateway(int number) {
    const std::string address = "10." + std::to_string(number / 65536 % 256) + "." + std::to_string(number / 256 % 256) +
                                "." + std::to_string(number % 256);
    const std::string host = "gw" + std::to_string(number) + ".gateways.example";
    auto ip = [&](int id) {
        return json{{"id", id},
                    {"address", address},
                    {"version", 4},
                    {"hostname", host},
                    {"location", {{"latitude", 54.68 + number % 90 * 0.01}, {"longitude", 25.27 + number % 180 * 0.01}}},
                    {"server_key", "q0xg8ZgT9e5p8mQ0r1QwzZ3S0m0hZ0p2t1yXqGkH3Fw="},
                    {"ferrowave_local_ip", "10.8.0.2"},
                    {"technology_tunnel_cidrs",
                     json::array({{{"address", {{"byte_1", 10}, {"byte_2", 8}, {"byte_3", 0}, {"byte_4", 0}}},
                                   {"mask_length", 16}}})}};
    };
    json technologies = json::array();
    int id = number * 3;
    for (const char* kind : {"openvpn_udp", "openvpn_tcp", "ferrowave"})
        technologies.push_back({{"identifier", kind}, {"hostname", host}, {"ips", json::array({ip(id++)})}});
    return {{"id", 1'000'000 + number},
            {"identifier", "gateway-" + std::to_string(number)},
            {"name", "Gateway " + std::to_string(number)},
            {"type", "server"},
            {"smart_access_enabled", number % 2 == 0},
            {"technologies", technologies}};
}

// regions x countries x gateways = 20,000 gateways.
std::string catalogue() {
    constexpr int regions = 5, countries = 40, perCountry = 100;
    json top = json::array();
    int number = 0;
    for (int r = 0; r < regions; ++r) {
        json regionBundles = json::array();
        for (int c = 0; c < countries; ++c) {
            json gateways = json::array();
            for (int g = 0; g < perCountry; ++g) gateways.push_back(gateway(number++));
            regionBundles.push_back({{"id", 1000 + r * countries + c},
                                     {"identifier", "country-" + std::to_string(r * countries + c)},
                                     {"name", "Country " + std::to_string(r * countries + c)},
                                     {"type", "country"},
                                     {"bundles", gateways}});
        }
        top.push_back({{"id", 100 + r}, {"identifier", "region-" + std::to_string(r)}, {"name", "Region"},
                       {"type", "region"}, {"bundles", regionBundles}});
    }
    return top.dump();
}

const clientapi::Data& body() {
    static const clientapi::Data text = catalogue();
    return text;
}

std::size_t countGateways(const std::vector<clientapi::ServerBundle>& bundles) {
    std::size_t count = 0;
    for (const auto& bundle : bundles) {
        if (bundle.bundles) count += countGateways(*bundle.bundles);
        else if (bundle.technologies) ++count;
    }
    return count;
}

// The decode alone.
void BM_DecodeCatalogue(benchmark::State& state) {
    const std::optional<clientapi::Data> data = body();
    std::size_t gateways = 0;
    for (auto _ : state) {
        auto decoded = clientapi::DataDecoder::decode<std::vector<clientapi::ServerBundle>>(data);
        if (!decoded) {
            state.SkipWithError("the catalogue did not decode");
            return;
        }
        gateways = countGateways(*decoded);
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["gateways"] = static_cast<double>(gateways);
    state.counters["body_MB"] = static_cast<double>(data->size()) / 1e6;
}
BENCHMARK(BM_DecodeCatalogue)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
