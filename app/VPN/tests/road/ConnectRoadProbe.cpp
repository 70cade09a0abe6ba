// The application's connect road inside one network namespace, for the end-to-end tests
// and the connect benchmark: connect_road_probe ROAD.json
//
// It runs where it is started (`ip netns exec <client> …`), as root, over the private home
// named by VELMORA_HOME. It serves the REST service's address insights on this namespace's
// loopback (HTTPS under a throwaway CA, named by the local-service setting), stores the
// member, the VPN service, the gateway credentials, the gateway, the preferred protocol and
// the Ferrowave key pair, builds connection control with the three real drivers, and asks
// the connection helper to connect to the stored gateway. As the program, it reaches the
// tunnels only through the tunnel service (VELMORA_TUNNEL_SERVICE_SOCKET names its socket)
// and the OpenVPN helper, so it runs as an ordinary user. Per round it prints
//   round N first_connected_ms=… addresses_ms=… protocol=… public=… internal=… traffic=… answered_ms=…
// and, after the disconnect, "round N disconnected". With "wait_for_go" it reads one line
// from its input before every round (so a benchmark can run the bare engine in between)
// and ends at the end of its input. With "protocols" (a list) round N connects with the Nth
// protocol instead of "protocol". With "lab_hosts" ({technology: address}) each connected
// round pings the lab host behind the gateway and makes a TCP request to it through the
// tunnel (traffic=ok, else what went unanswered, and the round fails). Exit status: 0 every round connected and disconnected,
// 1 a round failed, 2 the road file could not be used.
//
// With "local" ({"organization", "email", "password"}) it runs the program's local mode
// instead: the local-service setting comes from the environment (VELMORA_LOCAL_SERVICE, as
// velmora-local wrote it), the member signs in there with e-mail and password, the gateway
// credentials, the server list and the upload of a new Ferrowave key go through the
// service as at sign-in, and the drivers trust the gateways through the setting's "lab"
// roots alone; the gateway is the first of the service's list.
#include "API/APIFactory.h"
#include "API/LocalServiceSetting.h"
#include "API/RequestClosures.h"
#include "API/LocalTokensStorage.h"
#include "Core/NotificationNames.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalCustomDNSServersStorage.h"
#include "LocalDatabase/Stores/LocalOrganizationSettingsStorage.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "VPN/FerrowaveKeysManager.h"
#include "VPN/LocalFerrowaveKeysStorage.h"
#include "VPN/ReachabilityObserver.h"
#include "VPN/VPNDrivers.h"
#include "VPN/VPNFactory.h"
#include "VPN/VPNStatus.h"
#include "VPN/WorkspaceStatusObserver.h"
#include "VPN/tests/NullConnectionParts.h"

#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "IKEv2NetworkSDK/ServerValidator.h"
#include "OpenVPNHelperSDK/OpenVPNManager.h"

#include "platform/storage/Keychain.h"
#include "platform/tunnels/NEIKEv2Backend.h"
#include "platform/tunnels/NEVPNPreferences.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/base/PlatformLog.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "testsupport/Command.h"
#include "testsupport/LabHost.h"
#include "testsupport/LoopbackHttpService.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

using namespace velmora;
using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
using velmora::testing::NoLocalAuthenticator;
using velmora::testing::NoThreatBlock;
using velmora::testing::NoWizard;

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The probe's own log lines (and the SDKs'), on standard error for the test's record.
class StderrLogger final : public VPNWrapperLogger {
public:
    void info(const std::string& message) override { line("info", message); }
    void debug(const std::string& message) override { line("debug", message); }
    void error(const std::string& message) override { line("error", message); }

private:
    void line(const char* level, const std::string& message) {
        std::lock_guard lock(mutex_);
        auto ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start_).count();
        std::fprintf(stderr, "%9.1f [%s] %s\n", ms, level, message.c_str());
    }
    std::mutex mutex_;
    SteadyClock::time_point start_ = SteadyClock::now();

public:
    // The steady clock at the log's zero, to line it up with other programs' monotonic times.
    double originSeconds() const { return std::chrono::duration<double>(start_.time_since_epoch()).count(); }
};

class Reachable final : public ReachabilityProvider {
public:
    NetworkStatus currentStatus() const override { return NetworkStatus::reachable(); }
};

class NoNetworkName final : public SSIDProviderProtocol {
public:
    std::optional<std::string> currentSSID() const override { return std::nullopt; }
};

class NoInstaller final : public openvpnhelper::HelperInstaller {
public:
    bool installHelper() override { return false; }
};

std::optional<clientapi::ServerProtocol> protocolNamed(const std::string& name) {
    if (name == "ikev2") return clientapi::ServerProtocol::ikev2;
    if (name == "udp") return clientapi::ServerProtocol::udp;
    if (name == "tcp") return clientapi::ServerProtocol::tcp;
    if (name == "ferrowave") return clientapi::ServerProtocol::ferrowave;
    return std::nullopt;
}

// The stored gateway: one technology with one address.
clientapi::ServerBundle gatewayFrom(const Json& gateway) {
    std::optional<std::string> serverKey;
    std::optional<std::string> localAddress;
    if (gateway.contains("server_key")) serverKey = gateway.at("server_key").get<std::string>();
    if (gateway.contains("local_address")) localAddress = gateway.at("local_address").get<std::string>();
    // A split-tunnel gateway's networks, "a.b.c.d/n" each.
    std::optional<std::vector<clientapi::TunnelCidr>> tunnelCidrs;
    if (gateway.contains("tunnel_cidrs")) {
        tunnelCidrs.emplace();
        for (const auto& text : gateway.at("tunnel_cidrs")) {
            unsigned a = 0, b = 0, c = 0, d = 0, n = 0;
            if (std::sscanf(text.get<std::string>().c_str(), "%u.%u.%u.%u/%u", &a, &b, &c, &d, &n) != 5) continue;
            tunnelCidrs->emplace_back(clientapi::TunnelCidrAddress(a, b, c, d), n);
        }
    }
    auto hostname = gateway.at("hostname").get<std::string>();
    clientapi::TechnologyIp address(1, gateway.at("address").get<std::string>(), 4, clientapi::Location(0.0, 0.0), serverKey,
                                    localAddress, hostname, tunnelCidrs);
    using Addresses = std::vector<clientapi::TechnologyIp>;
    return clientapi::ServerBundle(
        7, "lab-gateway", "Lab gateway", "private", std::nullopt,
        std::vector<clientapi::Technology>{
            clientapi::Technology(gateway.at("technology").get<std::string>(), hostname, Addresses{address})});
}

// Runs the main queue until the promise settles; the value, or nothing (the reason on
// standard error).
template <typename T>
std::optional<T> await(const platform::Promise<T>& promise, const char* what) {
    std::optional<T> value;
    bool settled = false;
    promise
        .done([&](T received) {
            value = std::move(received);
            settled = true;
        })
        .catchError(platform::DispatchQueue::main(), platform::CatchPolicy::allErrors, [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s failed: %s\n", what, e.what());
            } catch (...) {
                std::fprintf(stderr, "%s failed\n", what);
            }
            settled = true;
        });
    platform::RunLoop::runUntil([&] { return settled; }, std::chrono::seconds(30));
    if (!settled) std::fprintf(stderr, "%s did not finish\n", what);
    return value;
}

struct Broadcasts {
    std::vector<VPNStatus> statuses;
    std::optional<SteadyClock::time_point> firstConnected;
    std::optional<SteadyClock::time_point> withAddresses;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: connect_road_probe ROAD.json\n");
        return 2;
    }
    Json road;
    try {
        road = Json::parse(readFile(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "road file: %s\n", e.what());
        return 2;
    }
    const char* homeVariable = std::getenv("VELMORA_HOME");
    auto protocol = protocolNamed(road.value("protocol", ""));
    if (!homeVariable || !protocol) {
        std::fprintf(stderr, "needs VELMORA_HOME and a protocol\n");
        return 2;
    }
    const std::filesystem::path home = homeVariable;
    std::vector<clientapi::ServerProtocol> roundProtocols;
    for (const auto& name : road.value("protocols", Json::array())) {
        auto named = protocolNamed(name.get<std::string>());
        if (!named) {
            std::fprintf(stderr, "unknown protocol %s\n", name.dump().c_str());
            return 2;
        }
        roundProtocols.push_back(*named);
    }
    // As the program: the tunnels are the tunnel service's.
    platform::NEVPNPreferences::useTunnelService();
    const int rounds = roundProtocols.empty() ? road.value("rounds", 1) : static_cast<int>(roundProtocols.size());
    const bool waitForGo = road.value("wait_for_go", false);

    const bool localMode = road.contains("local");
    // The REST service on this namespace's loopback: it sees the tunnel's address as protected.
    // In local mode velmora-local is the service.
    std::optional<testsupport::LoopbackHttpService> service;
    if (!localMode) {
        testsupport::LoopbackHttpService::Options serviceOptions;
        serviceOptions.https = true;
        service.emplace(serviceOptions);
        const auto publicAddress = road.value("public_address", std::string("198.51.100.7"));
        service->respond("GET", "/v1/users/current/insights",
                         testsupport::ScriptedResponse::json(200, Json{{"ip", publicAddress}, {"protected", true}}.dump()));
        const auto serviceURL = "https://127.0.0.1:" + std::to_string(service->port());
        const auto settingFile = home / "local-service.json";
        std::ofstream(settingFile) << Json{{"auth_url", serviceURL},
                                           {"api_url", serviceURL},
                                           {"ca_certificate", service->certificates()->caCertificate().string()}}
                                          .dump();
        ::setenv(LocalServiceSetting::environmentVariable, settingFile.c_str(), 1);
    }
    const auto& localSetting = LocalServiceSetting::current();
    if (!localSetting || (localMode && !localSetting->lab)) {
        std::fprintf(stderr, "the local-service setting was refused, or has no lab\n");
        return 2;
    }
    if (!localMode) LocalTokensStorage::makeDefault()->setTokens(clientapi::Tokens(std::nullopt, "road-access", "road-renew"));

    auto logger = std::make_shared<StderrLogger>();
    std::fprintf(stderr, "log zero at monotonic %.6f s\n", logger->originSeconds());
    platform::PlatformLog::setHandler([](platform::PlatformLog::Level, const std::string& text) {
        std::fprintf(stderr, "[platform] %s\n", text.c_str());
    });
    auto defaults = std::make_shared<platform::UserDefaults>(home / "defaults.json");
    auto database = std::make_shared<LocalDatabase>(
        LocalDatabase::Options{home / "support", "com.quillon.macos.crewvane", defaults});
    auto credentialsKeychain = std::make_shared<platform::Keychain>(VPNFactory::credentialsKeychainService);

    // What the service gave this member before (or, in local mode, gives now): the member,
    // the VPN service, the gateway credentials, the gateways; and the member's preferred protocol.
    auto api = APIFactory::shared();
    std::optional<clientapi::UserServicesCredentials> gatewayCredentials;
    std::vector<clientapi::ServerBundle> gateways;
    if (localMode) {
        const auto& local = road.at("local");
        auto auth = await(requestclosures::model<UserAuthData>(
                              api->b2bAuthManager, B2BEndpoint::login(local.at("organization").get<std::string>(),
                                                                      local.at("email").get<std::string>(),
                                                                      local.at("password").get<std::string>())),
                          "signing in");
        if (!auth || !auth->token) return 1;
        api->tokensStorage->setTokens(clientapi::Tokens(std::nullopt, auth->token, auth->renewToken));
        auto credentials = await(requestUserServicesCredentials(api), "the gateway credentials");
        auto list = await(serverBundlesRequest(api, std::nullopt, std::nullopt), "the server list");
        if (!credentials || !*credentials || !(*credentials)->data || !list || !*list || !(*list)->data ||
            (*list)->data->empty()) {
            std::fprintf(stderr, "the service gave no gateway credentials or gateways\n");
            return 1;
        }
        gatewayCredentials = *(*credentials)->data;
        gateways = *(*list)->data;
    } else {
        gatewayCredentials = clientapi::UserServicesCredentials(1, road.at("username").get<std::string>(),
                                                                road.at("password").get<std::string>());
        gateways = {gatewayFrom(road.at("gateway"))};
    }
    // The gateway to connect to: the first bundle with technologies of its own, looked for
    // depth first (the organization's gateways come nested in its "private" bundle).
    std::function<const clientapi::ServerBundle*(const std::vector<clientapi::ServerBundle>&)> firstGateway =
        [&](const std::vector<clientapi::ServerBundle>& list) -> const clientapi::ServerBundle* {
        for (const auto& bundle : list) {
            if (bundle.technologies && !bundle.technologies->empty()) return &bundle;
            if (bundle.bundles) {
                if (const auto* nested = firstGateway(*bundle.bundles)) return nested;
            }
        }
        return nullptr;
    };
    const auto* chosen = firstGateway(gateways);
    if (!chosen) {
        std::fprintf(stderr, "the service's gateway list holds no gateway\n");
        return 1;
    }
    const auto gatewayId = chosen->id.value_or(0);
    auto users = std::make_shared<LocalUsersStorage>(database);
    auto bundles = std::make_shared<LocalServerBundlesStorage>(database);
    auto settings = std::make_shared<UserSettingsRepository>(std::make_shared<LocalUserSettingsStorage>(database, users));
    {
        auto services = std::make_shared<LocalUserServicesStorage>(database);
        auto credentials = std::make_shared<LocalUserServicesCredentialsStorage>(database, credentialsKeychain);
        B2BUser member("u1", "Ada", "ada@example.org", std::nullopt, UserLocation(0.0, 0.0, "Nowhere", "NW"), "NW", false);
        clientapi::UserService vpnService(1, platform::Clock::shared()->now() + std::chrono::hours(24), std::nullopt,
                                          clientapi::Service(1, std::nullopt, "VPN", "vpn"));
        database->write([&](DatabaseConnection* c) {
            users->replaceUser(c, member);
            services->replaceUserServices(c, std::vector{vpnService});
            credentials->replaceCredentials(c, *gatewayCredentials);
            bundles->replaceServerBundles(c, gateways);
        });
    }
    settings->setPreferredProtocol(protocol);

    // The Ferrowave key pair: stored before the connect (its upload happened at sign-in), or
    // in local mode made and uploaded now, which lets the lab's gateway admit it.
    auto keysStorage = std::make_shared<LocalFerrowaveKeysStorage>(database, credentialsKeychain);
    if (road.contains("ferrowave_keys")) {
        keysStorage->save(ferrowave::FerrowaveKeys(road["ferrowave_keys"].at("private").get<std::string>(),
                                                   road["ferrowave_keys"].at("public").get<std::string>()));
    }
    FerrowaveKeysManager::Parts keyParts;
    keyParts.api = api;
    keyParts.storage = keysStorage;
    keyParts.defaults = defaults;
    keyParts.logger = logger;
    auto keys = FerrowaveKeysManager::make(std::move(keyParts));
    if (localMode && !await(keys->generateAndUploadKeys(), "the Ferrowave key upload")) return 1;

    // Where the engines are: the IKEv2 gateways' root, charon's runtime folder, the
    // Ferrowave provider program, the OpenVPN helper's socket and templates.
    if (road.contains("ikev2_root_pem") && road.contains("ikev2_root_der")) {
        auto pem = readFile(road["ikev2_root_pem"].get<std::string>());
        auto der = readFile(road["ikev2_root_der"].get<std::string>());
        platform::NEIKEv2Backend::setTrustedRoot(std::vector<uint8_t>(pem.begin(), pem.end()));
        ikev2::ServerValidator::setLocalAnchorCertificate(std::vector<uint8_t>(der.begin(), der.end()));
    }
    openvpnhelper::OpenVPNManagerOptions openVPNOptions = openvpnhelper::OpenVPNManagerOptions::defaults();
    if (road.contains("openvpn_socket")) openVPNOptions.socketPath = road["openvpn_socket"].get<std::string>();
    if (road.contains("openvpn_resources")) openVPNOptions.templateResources = road["openvpn_resources"].get<std::string>();
    openVPNOptions.installer = std::make_shared<NoInstaller>();

    // As the application builds them: the local setting's lab roots, when it has them.
    VPNDrivers::Inputs driverInputs;
    driverInputs.keysProvider = keys;
    driverInputs.tunnelSettingsProvider = settings;
    driverInputs.logger = logger;
    driverInputs.openVPNOptions = openVPNOptions;
    driverInputs.localLab = localSetting->lab;
    auto drivers = VPNDrivers::make(std::move(driverInputs));

    VPNFactory::Inputs inputs;
    inputs.database = database;
    inputs.defaults = defaults;
    inputs.credentialsKeychain = credentialsKeychain;
    inputs.ikeDriver = drivers.ike;
    inputs.openVPNDriver = drivers.openVPN;
    inputs.ferrowaveDriver = drivers.ferrowave;
    inputs.logger = logger;
    inputs.reachabilityProvider = std::make_shared<Reachable>();
    inputs.reachabilityObserver = std::make_shared<ReachabilityObserver>(logger);
    inputs.workspaceStatusProvider = std::make_shared<WorkspaceStatusObserver>(nullptr, logger);
    inputs.ssidProvider = std::make_shared<NoNetworkName>();
    inputs.threatBlockConfigProvider = std::make_shared<NoThreatBlock>();
    // The local verification as the application builds it, over nothing to confirm.
    auto organization = std::make_shared<LocalOrganizationSettingsStorage>(database);
    inputs.authenticator = std::make_shared<LocalVPNAuthenticator>(
        std::make_shared<LocalServerBundlesStorage>(database), std::make_shared<NoLocalAuthenticator>(),
        [organization]() -> std::optional<std::vector<OrganizationSetting>> { return organization->organizationSettings(); },
        std::make_shared<NoWizard>());
    inputs.keychainAccessIntroduction = std::make_shared<NoWizard>();
    VPNFactory factory(inputs);
    auto helper = factory.connectionHelper();

    Broadcasts seen;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::vpnStatusDidChangeNotification, [&seen](const platform::Notification& n) {
            std::optional<VPNStatus> status;
            if (n.userInfo) status = n.userInfo->get<VPNStatus>(NotificationUserInfoKey::vpnStatus);
            if (!status) return;
            seen.statuses.push_back(*status);
            if (status->isConnected()) {
                auto now = SteadyClock::now();
                if (!seen.firstConnected) seen.firstConnected = now;
                if (!seen.withAddresses && status->publicIp() && status->internalIp()) seen.withAddresses = now;
            }
        });

    const auto limit = std::chrono::seconds(road.value("limit_seconds", 60));
    int exitCode = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (waitForGo) {
            std::string line;
            if (!std::getline(std::cin, line)) break;
        }
        seen = Broadcasts{};
        if (!roundProtocols.empty()) settings->setPreferredProtocol(roundProtocols[static_cast<std::size_t>(round - 1)]);
        auto gateway = bundles->serverBundle(gatewayId);
        if (!gateway) {
            std::fprintf(stderr, "the stored gateway is missing\n");
            return 1;
        }
        auto start = SteadyClock::now();
        helper->connectToBundle(*gateway, false);
        bool complete = platform::RunLoop::runUntil([&] { return seen.withAddresses.has_value(); }, limit);
        if (!complete) {
            std::printf("round %d failed last=%s\n", round,
                        seen.statuses.empty() ? "none" : seen.statuses.back().description().c_str());
            // What the namespace looked like, for the test's record.
            for (auto command : {std::vector<std::string>{"ip", "-o", "addr"}, std::vector<std::string>{"ip", "route", "show", "table", "all"}}) {
                std::fprintf(stderr, "%s", testsupport::Command::run(command).output.c_str());
            }
            exitCode = 1;
        } else {
            auto ms = [&](SteadyClock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
            const auto status = seen.statuses.back();
            const auto technology = status.serverProtocol() ? clientapi::rawValue(*status.serverProtocol()) : std::string("none");
            // A status says "connected"; a packet answered through the tunnel says it works.
            std::string traffic = "unchecked";
            double answeredMs = -1;
            if (road.contains("lab_hosts")) {
                const auto address = road["lab_hosts"].value(technology, std::string());
                auto missing = address.empty() ? std::string("no-lab-host") : testsupport::LabHost::reach(address);
                answeredMs = ms(SteadyClock::now());
                traffic = missing.empty() ? "ok" : "missing:" + missing;
                for (auto& c : traffic) {
                    if (c == ' ') c = ',';
                }
                if (!missing.empty()) exitCode = 1;
            }
            std::printf("round %d first_connected_ms=%.1f addresses_ms=%.1f protocol=%s public=%s internal=%s server=%s "
                        "traffic=%s answered_ms=%.1f\n",
                        round, ms(*seen.firstConnected), ms(*seen.withAddresses), technology.c_str(),
                        status.publicIp().value_or("none").c_str(), status.internalIp().value_or("none").c_str(),
                        status.serverIp().value_or("none").c_str(), traffic.c_str(), answeredMs);
        }
        std::fflush(stdout);
        helper->disconnect();
        bool down = platform::RunLoop::runUntil(
            [&] { return !seen.statuses.empty() && seen.statuses.back().kind() == VPNStatus::Case::disconnected; }, limit);
        std::printf("round %d %s\n", round, down ? "disconnected" : "still-up");
        std::fflush(stdout);
        if (!down) {
            exitCode = 1;
            break;
        }
        if (exitCode != 0) break;
    }
    token.remove();
    // Lets the drivers' last hops land before charon goes.
    platform::RunLoop::runFor(std::chrono::milliseconds(100));
    return exitCode;
}
