// The tunnel service in this process (root) with scripted tunnels, and its members as real
// processes of other users (setpriv) on its real socket: what each member may keep, see and
// run, and that a member's tunnels end with the member's program.
#include "ProfileCheck.h"
#include "TunnelService.h"

#include "platform/storage/AtomicFile.h"
#include "platform/system/CallerPolicy.h"
#include "platform/tunnels/NEPacketTunnelBackend.h"
#include "platform/tunnels/NEProviderSpares.h"
#include "platform/tunnels/NEScriptableBackend.h"
#include "platform/tunnels/NETunnelSlots.h"
#include "platform/tunnels/NETunnelProviderProtocol.h"
#include "platform/tunnels/NEVPNProtocolIKEv2.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Command.h"
#include "testsupport/ThrowawayUser.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::Command;

namespace tunnelservice {
namespace {

platform::NEVPNProfile providerProfile(const std::string& identifier, const std::string& bundle = "com.example.provider",
                                       const std::string& description = "Lab") {
    platform::NEVPNProfile profile;
    profile.identifier = identifier;
    profile.type = platform::NEVPNProfile::Type::tunnelProvider;
    profile.localizedDescription = description;
    profile.enabled = true;
    auto protocol = std::make_shared<platform::NETunnelProviderProtocol>();
    protocol->serverAddress = "198.18.0.1";
    protocol->providerBundleIdentifier = bundle;
    protocol->providerConfiguration = platform::NEProviderConfiguration{{"tag", std::string("lab")}};
    profile.protocolConfiguration = protocol;
    return profile;
}

std::string profilesText(const std::vector<platform::NEVPNProfile>& profiles) {
    Json list = Json::array();
    for (const auto& profile : profiles) list.push_back(profile.toJSON());
    return Json{{"profiles", list}}.dump();
}

class TunnelServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (the service's socket and other users)";
        std::string pattern = "/tmp/velmora-tunnels-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);  // members reach the socket below it
        members_ = std::make_unique<labsupport::ThrowawayUser>();  // its group may use the service
        alice_ = std::make_unique<labsupport::ThrowawayUser>();
        bob_ = std::make_unique<labsupport::ThrowawayUser>();
        scenario_ = platform::NEScriptableBackend::Scenario::make();
        scenario_->setStartScript({{platform::NEVPNStatus::connected, std::chrono::milliseconds(50), std::nullopt}});
        scenario_->setStopScript({{platform::NEVPNStatus::disconnected, std::chrono::milliseconds(50), std::nullopt}});

        TunnelService::Options options;
        options.socketPath = folder_ / "tunnels.sock";
        options.dataFolder = folder_ / "data";
        options.socketGroup = members_->gid();
        platform::CallerPolicy policy({}, {members_->gid()});
        options.callerCheck = [policy](const platform::PeerCredentials& peer) { return policy.allows(peer); };
        auto factory = scenario_->factory();
        options.backendFactory = [factory](const platform::NEVPNProfile& profile, auto) { return factory(profile); };
        configure(options);
        service_ = std::make_shared<TunnelService>(std::move(options));
        service_->start();
    }

    // What a fixture changes in the service's wiring before it starts.
    virtual void configure(TunnelService::Options&) {}

    void TearDown() override {
        if (service_) service_->stop();
        service_.reset();
        linked_.clear();
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    // The client program as that member (with the service's group as a supplementary group).
    Command::Result as(const labsupport::ThrowawayUser& user, std::vector<std::string> arguments) {
        std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(user.uid()),
                                      "--regid=" + std::to_string(user.gid()),
                                      "--groups=" + std::to_string(members_->gid()), "--inh-caps=-all",
                                      VELMORA_TUNNEL_SERVICE_CLIENT, (folder_ / "tunnels.sock").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Command::run(argv);
    }

    // The member's program staying linked to the service (it asks for its profiles once) until
    // it is ended or 120 s passed.
    testsupport::ChildProcess& linked(const labsupport::ThrowawayUser& user) {
        const auto file = folder_ / ("params-" + std::to_string(++requests_) + ".json");
        Command::writeFile(file, Json{{"method", "loadProfiles"}}.dump(), 0644);
        linked_.push_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                                     "--regid=" + std::to_string(user.gid()), "--groups=" + std::to_string(members_->gid()),
                                     "--inh-caps=-all", VELMORA_TUNNEL_SERVICE_CLIENT, (folder_ / "tunnels.sock").string(),
                                     "hold", "@" + file.string()},
            std::map<std::string, std::string>{}, folder_ / ("linked-" + std::to_string(requests_) + ".out")));
        auto& program = *linked_.back();
        EXPECT_TRUE(Command::waitFor([&] { return program.output().find("reply {") != std::string::npos; },
                                     std::chrono::seconds(20)))
            << program.output();
        return program;
    }

    Json raw(const labsupport::ThrowawayUser& user, const std::string& method, const Json& params) {
        // Through a file the member may read: some parameters are larger than one argument may be.
        const auto file = folder_ / ("params-" + std::to_string(++requests_) + ".json");
        Command::writeFile(file, params.dump(), 0644);
        auto result = as(user, {"raw", method, "@" + file.string()});
        auto line = result.output.substr(0, result.output.find('\n'));
        if (line == "no-reply" || line.empty()) return Json{{"no-reply", result.output}};
        return Json::parse(line);
    }

    fs::path folder_;
    std::unique_ptr<labsupport::ThrowawayUser> members_, alice_, bob_;
    std::shared_ptr<platform::NEScriptableBackend::Scenario> scenario_;
    std::shared_ptr<TunnelService> service_;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> linked_;
    int requests_ = 0;
};

TEST_F(TunnelServiceTest, EachMemberSeesAndChangesOnlyTheirOwnProfiles) {
    const auto text = profilesText({providerProfile("alice-profile")});
    EXPECT_EQ(raw(*alice_, "saveProfiles", {{"text", text}}), Json::object());
    EXPECT_EQ(raw(*alice_, "loadProfiles", Json::object()), (Json{{"text", text}}));
    EXPECT_EQ(raw(*bob_, "loadProfiles", Json::object()), (Json{{"text", ""}}));

    // Bob's own save leaves Alice's alone; neither can start the other's profile.
    EXPECT_EQ(raw(*bob_, "saveProfiles", {{"text", profilesText({})}}), Json::object());
    EXPECT_EQ(raw(*alice_, "loadProfiles", Json::object()), (Json{{"text", text}}));
    auto refused = raw(*bob_, "startTunnel", {{"identifier", "alice-profile"}});
    EXPECT_EQ(refused["error"]["message"], "The VPN configuration is not saved.") << refused;
    EXPECT_EQ(scenario_->starts(), 0);

    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "data" / "profiles" / (std::to_string(alice_->uid()) + ".json")).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TunnelServiceTest, RefusesProfilesAndRequestsThatWouldReachPastTheMember) {
    const auto kept = profilesText({providerProfile("kept")});
    ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", kept}}), Json::object());

    auto withServer = [](const std::string& server) {
        auto profile = providerProfile("p");
        profile.protocolConfiguration->serverAddress = server;
        return profile;
    };
    auto ikev2Marked = [] {
        auto profile = providerProfile("p");
        auto ikev2 = std::make_shared<platform::NEVPNProtocolIKEv2>();
        ikev2->serverAddress = "gw.example";
        profile.protocolConfiguration = ikev2;  // an IKEv2 protocol in a provider profile
        return profile;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases{
        {"provider named by a path", profilesText({providerProfile("p", "../../bin/sh")})},
        {"identifier with a slash", profilesText({providerProfile("../x")})},
        {"server with a line break", profilesText({withServer("gw.example\nleftright=%any")})},
        {"server with a space", profilesText({withServer("gw example")})},
        {"IKEv2 in a provider profile", profilesText({ikev2Marked()})},
        {"not JSON", "{\"profiles\": ["},
        {"no profile list", "{}"},
        {"too many profiles", [] {
             std::vector<platform::NEVPNProfile> many;
             for (std::size_t i = 0; i <= TunnelService::maxProfiles; ++i) many.push_back(providerProfile("p" + std::to_string(i)));
             return profilesText(many);
         }()},
        {"too large", std::string(TunnelService::maxProfilesText + 1, ' ')},
    };
    for (const auto& c : cases) {
        auto reply = raw(*alice_, "saveProfiles", {{"text", c.text}});
        EXPECT_TRUE(reply.contains("error")) << c.name << ": " << reply;
    }
    EXPECT_EQ(raw(*alice_, "loadProfiles", Json::object()), (Json{{"text", kept}})) << "a refused save changes nothing";

    for (const auto& params : {Json{{"identifier", 7}}, Json{{"identifier", "a/b"}}, Json::object()}) {
        EXPECT_TRUE(raw(*alice_, "startTunnel", params).contains("error")) << params;
    }
    EXPECT_TRUE(raw(*alice_, "removeEverything", Json::object()).contains("error"));
    EXPECT_EQ(scenario_->starts(), 0);
}

TEST_F(TunnelServiceTest, AMembersTunnelRunsThroughTheServiceAndEndsWithTheirProgram) {
    ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", profilesText({providerProfile("alice-profile")})}}), Json::object());
    auto result = as(*alice_, {"connect", "alice-profile"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("status 3"), std::string::npos) << result.output;
    EXPECT_EQ(scenario_->starts(), 1);
    ASSERT_TRUE(scenario_->lastStartedProfile());
    EXPECT_EQ(scenario_->lastStartedProfile()->identifier, "alice-profile");
    // The program has exited with its tunnel up: the service takes it down.
    EXPECT_TRUE(Command::waitFor([&] { return scenario_->stops() >= 1; }, std::chrono::seconds(10)));
}

// Each tunnel holds a root provider process: a link's tunnels count until they have stopped,
// also one that a new start of the same profile replaced and that is still stopping.
TEST_F(TunnelServiceTest, ATunnelStillStoppingCountsAgainstItsLinksBound) {
    ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", profilesText({providerProfile("alice-profile")})}}), Json::object());
    // Long enough that no replaced tunnel is down before the starts are over.
    scenario_->setStopScript({{platform::NEVPNStatus::disconnected, std::chrono::seconds(10), std::nullopt}});
    const int attempts = 30;
    const auto file = folder_ / "start.json";
    Command::writeFile(file, Json{{"identifier", "alice-profile"}}.dump(), 0644);
    const auto result = as(*alice_, {"repeat", std::to_string(attempts), "startTunnel", "@" + file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.output;

    std::istringstream lines(result.output);
    std::string line;
    int started = 0;
    int refused = 0;
    while (std::getline(lines, line)) {
        const auto reply = Json::parse(line, nullptr, false);
        if (reply.contains("session")) {
            ++started;
        } else if (reply.contains("error") && reply["error"]["message"] == "Too many tunnels are running.") {
            ++refused;
        }
    }
    EXPECT_EQ(started, static_cast<int>(TunnelService::maxTunnelsPerLink)) << result.output;
    EXPECT_EQ(refused, attempts - started);
    EXPECT_EQ(scenario_->starts(), static_cast<int>(TunnelService::maxTunnelsPerLink));
}

// A start takes the stored profile as the file holds it now: a file changed, damaged or removed
// behind the service's back after the service last wrote or read it is read again.
TEST_F(TunnelServiceTest, AStartSeesTheStoredFileAsItIsNow) {
    ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", profilesText({providerProfile("alice-profile")})}}), Json::object());
    const auto file = folder_ / "data" / "profiles" / (std::to_string(alice_->uid()) + ".json");
    auto disabled = providerProfile("alice-profile");
    disabled.enabled = false;
    struct Case {
        const char* name;
        std::optional<std::string> content;  // written in place; nothing: the file removed
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"disabled in place", profilesText({disabled}), "The VPN configuration is disabled."},
        {"damaged", std::string("{\"profiles\": ["), "The VPN configuration is not saved."},
        {"another profile only", profilesText({providerProfile("other")}), "The VPN configuration is not saved."},
        {"removed", std::nullopt, "The VPN configuration is not saved."},
    };
    for (const auto& c : cases) {
        // Read (and kept) by the service first, as a start of the saved profile would.
        ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", profilesText({providerProfile("alice-profile")})}}), Json::object());
        EXPECT_EQ(raw(*alice_, "prepareTunnel", {{"identifier", "alice-profile"}}), Json::object()) << c.name;
        if (c.content) {
            std::ofstream out(file, std::ios::trunc);  // the same file, changed where it is
            out << *c.content;
        } else {
            fs::remove(file);
        }
        auto refused = raw(*alice_, "startTunnel", {{"identifier", "alice-profile"}});
        EXPECT_EQ(refused["error"]["message"], c.refusal) << c.name << ": " << refused;
    }
    EXPECT_EQ(scenario_->starts(), 0);
}

// The service with the real packet-tunnel backend and the real Ferrowave provider program,
// installed in a folder of the test, kept started ahead as the daemon keeps it.
class TunnelServiceProvidersTest : public TunnelServiceTest {
protected:
    static constexpr const char* bundle = "com.velmora.macos.sideload.ferrowaveTunnelProvider";

    void configure(TunnelService::Options& options) override {
        const auto extensions = folder_ / "extensions";
        fs::create_directories(extensions);
        program_ = extensions / bundle;
        fs::create_symlink(FERROWAVE_PROVIDER_PROGRAM, program_);
        options.keepProvidersAhead = true;
        options.providersAhead = {program_};
        options.backendFactory = [this, extensions](const platform::NEVPNProfile&, auto) {
            auto backend = std::make_shared<platform::NEPacketTunnelBackend>(
                [extensions](const std::string& identifier) -> std::optional<fs::path> {
                    if (!fs::exists(extensions / identifier)) return std::nullopt;
                    return extensions / identifier;
                });
            std::lock_guard lock(backendsMutex_);
            backends_.push_back(backend);
            return backend;
        };
    }

    std::optional<pid_t> spare() const { return platform::NEProviderSpares::shared().waitingPid(program_); }
    // The next spare, once one other than `previous` waits.
    std::optional<pid_t> nextSpare(std::optional<pid_t> previous) const {
        std::optional<pid_t> found;
        Command::waitFor([&] {
            found = spare();
            return found && found != previous;
        }, std::chrono::seconds(20));
        return found && found != previous ? found : std::nullopt;
    }
    pid_t providerOfStart(std::size_t index) {
        std::lock_guard lock(backendsMutex_);
        return index < backends_.size() ? backends_[index]->providerPid() : -1;
    }

    fs::path program_;
    std::mutex backendsMutex_;
    std::vector<std::shared_ptr<platform::NEPacketTunnelBackend>> backends_;
};

TEST_F(TunnelServiceProvidersTest, EachStartTakesAFreshProviderStartedAheadThatEndsWithIt) {
    // Waiting from the service's start: the installed program, sent nothing yet.
    const auto first = nextSpare(std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*first) + "/exe"), fs::canonical(FERROWAVE_PROVIDER_PROGRAM));

    // A profile without a Ferrowave configuration: the provider refuses it, which is enough to
    // see which process served the start.
    auto profile = providerProfile("lab-profile", bundle);
    // A program of Bob's stays linked throughout: the spare after a start waits primed once
    // that start has ended, until the next start takes it.
    linked(*bob_);
    const auto text = profilesText({profile});
    ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", text}}), Json::object());
    ASSERT_EQ(raw(*bob_, "saveProfiles", {{"text", text}}), Json::object());

    auto alice = as(*alice_, {"connect", "lab-profile"});
    EXPECT_NE(alice.output.find("status 1"), std::string::npos) << alice.output;
    EXPECT_EQ(providerOfStart(0), *first);
    // Alice's provider ends with her start; the next member gets another process.
    const auto second = nextSpare(first);
    ASSERT_TRUE(second);
    EXPECT_TRUE(Command::waitFor([&] { return ::kill(*first, 0) != 0; }, std::chrono::seconds(10)))
        << "the provider that served Alice still runs";
    EXPECT_TRUE(Command::waitFor([&] { return platform::NEProviderSpares::shared().isPrimed(program_); },
                                 std::chrono::seconds(10)))
        << "the spare after her ended start is not primed while a program is linked";
    EXPECT_EQ(spare(), second);

    auto bob = as(*bob_, {"connect", "lab-profile"});
    EXPECT_NE(bob.output.find("status 1"), std::string::npos) << bob.output;
    EXPECT_EQ(providerOfStart(1), *second);
    EXPECT_NE(providerOfStart(1), providerOfStart(0));
    EXPECT_TRUE(nextSpare(second));

    // The service's stop ends the waiting one.
    const auto waiting = spare();
    ASSERT_TRUE(waiting);
    service_->stop();
    EXPECT_FALSE(spare());
    EXPECT_NE(::kill(*waiting, 0), 0);
}

// The spares themselves, with a stand-in provider that waits on its control socket and ends
// when the socket closes, as the provider program does.
class ProviderSparesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/velmora-test-spares-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        program_ = folder_ / "com.example.provider";
        install();
    }
    void TearDown() override {
        platform::NEProviderSpares::shared().enable(false);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    // Installs the stand-in anew (a new file, as a package update puts it in place). What
    // it is sent goes to <program>.<pid>.
    void install() {
        const auto staged = folder_ / "staged";
        {
            std::ofstream out(staged);
            out << "#!/bin/sh\nexec cat <&3 >\"$0.$$\"\n";
        }
        fs::permissions(staged, fs::perms::owner_all);
        fs::rename(staged, program_);
    }
    // How many "prepareTunnel" the spare `pid` has been sent, once it has read them.
    int prepares(pid_t pid) const {
        int count = 0;
        Command::waitFor([&] {
            std::ifstream in(program_.string() + "." + std::to_string(pid));
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            count = 0;
            for (auto at = text.find("prepareTunnel"); at != std::string::npos; at = text.find("prepareTunnel", at + 1)) {
                ++count;
            }
            return count > 0;
        }, std::chrono::seconds(5));
        return count;
    }
    static bool ends(pid_t pid) {
        return Command::waitFor([&] {
            int status = 0;
            ::waitpid(pid, &status, WNOHANG);
            return ::kill(pid, 0) != 0;
        }, std::chrono::seconds(10));
    }

    fs::path folder_;
    fs::path program_;
};

TEST_F(ProviderSparesTest, OneWaitsPerProgramIsTakenOnceAndNeverAStaleOne) {
    auto& spares = platform::NEProviderSpares::shared();
    spares.prepare(program_);
    EXPECT_FALSE(spares.waitingPid(program_)) << "spares are off until enabled";

    spares.enable(true);
    spares.prepare(program_);
    const auto waiting = spares.waitingPid(program_);
    ASSERT_TRUE(waiting);
    spares.prepare(program_);
    EXPECT_EQ(spares.waitingPid(program_), waiting) << "one spare per program";

    auto taken = spares.take(program_);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->pid, *waiting);
    EXPECT_FALSE(spares.take(program_)) << "a spare serves one start";
    ::close(taken->controlFd);
    EXPECT_TRUE(ends(taken->pid));

    struct Case {
        const char* name;
        std::function<void(pid_t)> change;
    };
    const std::vector<Case> cases{
        {"the program was replaced", [this](pid_t) { install(); }},
        {"the spare ended", [](pid_t pid) {
             ::kill(pid, SIGKILL);
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }},
    };
    for (const auto& c : cases) {
        spares.prepare(program_);
        const auto pid = spares.waitingPid(program_);
        ASSERT_TRUE(pid) << c.name;
        c.change(*pid);
        EXPECT_FALSE(spares.take(program_)) << c.name;
        EXPECT_TRUE(ends(*pid)) << c.name;
    }

    spares.prepare(program_);
    const auto last = spares.waitingPid(program_);
    ASSERT_TRUE(last);
    spares.enable(false);
    EXPECT_FALSE(spares.waitingPid(program_));
    EXPECT_TRUE(ends(*last));
}

// Every provider started gets a tunnel slot no other running provider has, and keeps it
// until it has ended: one asked to stop that still runs keeps it too.
TEST_F(ProviderSparesTest, EachProviderHoldsATunnelSlotOfItsOwnUntilItHasEnded) {
    {
        std::ofstream out(program_);  // records its arguments; ignores every command
        out << "#!/bin/sh\necho \"$@\" >\"$0.$$.args\"\nexec cat <&3 >/dev/null\n";
    }
    auto& slots = platform::NETunnelSlots::shared();
    const auto before = slots.inUse();
    auto first = platform::NEProviderSpares::launch(program_);
    auto second = platform::NEProviderSpares::launch(program_);
    ASSERT_TRUE(first && second && first->slot && second->slot);
    EXPECT_NE(first->slot->index, second->slot->index);
    EXPECT_EQ(slots.inUse(), before + 2);
    for (const auto& provider : {*first, *second}) {
        std::string arguments;
        Command::waitFor([&] {
            std::ifstream in(program_.string() + "." + std::to_string(provider.pid) + ".args");
            std::getline(in, arguments);
            return !arguments.empty();
        }, std::chrono::seconds(5));
        EXPECT_EQ(arguments, "--control-fd 3 --tunnel-slot " + std::to_string(provider.slot->index));
    }

    // Through the backend: asked to stop, the provider still runs and keeps its slot.
    auto backend = std::make_shared<platform::NEPacketTunnelBackend>(
        [this](const std::string&) -> std::optional<fs::path> { return program_; });
    std::atomic<bool> down{false};
    backend->start(providerProfile("p"), [&](platform::NEVPNStatus status, std::optional<platform::ErrorObject>) {
        if (status == platform::NEVPNStatus::disconnected) down = true;
    });
    EXPECT_EQ(slots.inUse(), before + 3);
    backend->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(slots.inUse(), before + 3) << "a provider still stopping keeps its slot";
    ::kill(backend->providerPid(), SIGTERM);
    ASSERT_TRUE(Command::waitFor([&] { return down.load(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(Command::waitFor([&] { return slots.inUse() == before + 2; }, std::chrono::seconds(10)));
    backend.reset();

    for (auto* provider : {&first, &second}) {
        ::close((*provider)->controlFd);
        EXPECT_TRUE(ends((*provider)->pid));
        provider->reset();
    }
    EXPECT_EQ(slots.inUse(), before);
}

TEST_F(ProviderSparesTest, APrimedSpareIsToldOnceToPrepareAndEndsWhenNoStartTakesIt) {
    using namespace std::chrono_literals;
    auto& spares = platform::NEProviderSpares::shared();
    spares.prime(program_);
    EXPECT_FALSE(spares.waitingPid(program_)) << "spares are off until enabled";
    spares.enable(true);

    // Primed where it waits, or one started and primed when none waits or the waiting one is
    // stale; told once however often it is primed, and taken as any spare.
    struct Case {
        const char* name;
        std::function<std::optional<pid_t>()> before;  // the spare waiting before the prime
    };
    const std::vector<Case> cases{
        {"none waits", [] { return std::nullopt; }},
        {"one waits", [&] {
             spares.prepare(program_);
             return spares.waitingPid(program_);
         }},
        {"the waiting one's program was replaced", [&] {
             spares.prepare(program_);
             const auto pid = spares.waitingPid(program_);
             install();
             return pid;
         }},
    };
    for (const auto& c : cases) {
        const auto before = c.before();
        const bool stale = std::string(c.name).find("replaced") != std::string::npos;
        spares.prime(program_, 60s);
        spares.prime(program_, 60s);
        const auto primed = spares.waitingPid(program_);
        ASSERT_TRUE(primed) << c.name;
        EXPECT_TRUE(spares.isPrimed(program_)) << c.name;
        if (before && !stale) {
            EXPECT_EQ(*primed, *before) << c.name;
        }
        if (before && stale) {
            EXPECT_NE(*primed, *before) << c.name;
            EXPECT_TRUE(ends(*before)) << c.name;
        }
        EXPECT_EQ(prepares(*primed), 1) << c.name;
        auto taken = spares.take(program_);
        ASSERT_TRUE(taken) << c.name;
        EXPECT_EQ(taken->pid, *primed) << c.name;
        EXPECT_FALSE(spares.isPrimed(program_)) << c.name;
        ::close(taken->controlFd);
        EXPECT_TRUE(ends(taken->pid)) << c.name;
    }

    // No start within its lifetime: it ends, and a fresh spare, not primed, waits instead.
    spares.prime(program_, 200ms);
    const auto primed = spares.waitingPid(program_);
    ASSERT_TRUE(primed);
    EXPECT_TRUE(ends(*primed));
    EXPECT_TRUE(Command::waitFor([&] { return spares.waitingPid(program_).has_value(); }, std::chrono::seconds(10)));
    const auto fresh = spares.waitingPid(program_);
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, *primed);
    EXPECT_FALSE(spares.isPrimed(program_));
    spares.enable(false);
    EXPECT_TRUE(ends(*fresh));
}

// While primed spares are kept, a primed one has no lifetime; the spare after a tunnel is
// primed only while they are kept; once they are not, the primed one goes and a fresh spare,
// not primed, waits.
TEST_F(ProviderSparesTest, AKeptPrimedSpareWaitsUntilTakenAndGoesOnceNoLongerKept) {
    using namespace std::chrono_literals;
    auto& spares = platform::NEProviderSpares::shared();
    spares.enable(true);
    spares.primeKept(program_);
    EXPECT_FALSE(spares.waitingPid(program_)) << "not kept: a tunnel's end primes nothing";

    // Primed with a lifetime, then kept: it outlives that lifetime many times over.
    spares.prime(program_, 100ms);
    spares.keepPrimed(true);
    const auto primed = spares.waitingPid(program_);
    ASSERT_TRUE(primed);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(spares.waitingPid(program_), primed);
    EXPECT_TRUE(spares.isPrimed(program_));
    EXPECT_EQ(prepares(*primed), 1);

    // No longer kept: it ends, and a fresh spare waits unprimed.
    spares.keepPrimed(false);
    EXPECT_TRUE(ends(*primed));
    EXPECT_TRUE(Command::waitFor([&] { return spares.waitingPid(program_).has_value(); }, 10s));
    const auto fresh = spares.waitingPid(program_);
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, *primed);
    EXPECT_FALSE(spares.isPrimed(program_));

    // Kept again: a tunnel's end primes the one that waits.
    spares.keepPrimed(true);
    spares.primeKept(program_);
    EXPECT_TRUE(spares.isPrimed(program_));
    EXPECT_EQ(spares.waitingPid(program_), fresh);
    EXPECT_EQ(prepares(*fresh), 1);

    // Spares going off stops keeping them: a prime after that has its lifetime again.
    spares.enable(false);
    EXPECT_TRUE(ends(*fresh));
    spares.enable(true);
    spares.prime(program_, 200ms);
    const auto later = spares.waitingPid(program_);
    ASSERT_TRUE(later);
    EXPECT_TRUE(ends(*later));
    spares.enable(false);
}

// prepareTunnel primes the waiting provider program only for the caller's own stored, valid
// and enabled profile of an installed provider (a stand-in that keeps what it is sent).
class TunnelServicePrimingTest : public TunnelServiceTest {
protected:
    void configure(TunnelService::Options& options) override {
        const auto extensions = folder_ / "extensions";
        fs::create_directories(extensions);
        program_ = extensions / "com.example.provider";
        {
            std::ofstream out(program_);
            out << "#!/bin/sh\nexec cat <&3 >\"$0.$$\"\n";
        }
        fs::permissions(program_, fs::perms::owner_all);
        options.keepProvidersAhead = true;
        options.providersAhead = {program_};
        options.locateProvider = [extensions](const std::string& identifier) -> std::optional<fs::path> {
            if (!fs::exists(extensions / identifier)) return std::nullopt;
            return extensions / identifier;
        };
    }
    bool primed() const { return platform::NEProviderSpares::shared().isPrimed(program_); }
    // The commands the spare `pid` has read, a line each, once it has read `count` of them.
    std::vector<std::string> commands(pid_t pid, std::size_t count) const {
        std::vector<std::string> found;
        Command::waitFor([&] {
            std::ifstream in(program_.string() + "." + std::to_string(pid));
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            found.clear();
            for (auto at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
                found.push_back(text.substr(at, text.find('}', at) + 1 - at));
            }
            return found.size() >= count;
        }, std::chrono::seconds(5));
        return found;
    }

    fs::path program_;
};

TEST_F(TunnelServicePrimingTest, OnlyTheCallersOwnEnabledProfileOfAnInstalledProviderPrimesIt) {
    ASSERT_TRUE(Command::waitFor([&] { return platform::NEProviderSpares::shared().waitingPid(program_).has_value(); },
                                 std::chrono::seconds(10)));
    auto disabled = providerProfile("disabled");
    disabled.enabled = false;
    const auto text = profilesText({providerProfile("alice-profile"), disabled,
                                    providerProfile("elsewhere", "com.example.notinstalled")});
    ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", text}}), Json::object());
    // What her save primed went with her program's link; from here on Bob's program stays
    // linked, so that whatever is primed below stays primed.
    ASSERT_TRUE(Command::waitFor([&] { return !primed(); }, std::chrono::seconds(10)));
    linked(*bob_);

    struct Case {
        const char* name;
        const labsupport::ThrowawayUser* caller;
        Json params;
        bool refused;
    };
    const std::vector<Case> cases{
        {"another member's profile", bob_.get(), {{"identifier", "alice-profile"}}, true},
        {"an identifier with a slash", alice_.get(), {{"identifier", "../alice-profile"}}, true},
        {"no identifier", alice_.get(), Json::object(), true},
        {"a disabled profile", alice_.get(), {{"identifier", "disabled"}}, true},
        {"a provider that is not installed", alice_.get(), {{"identifier", "elsewhere"}}, false},
    };
    for (const auto& c : cases) {
        const auto reply = raw(*c.caller, "prepareTunnel", c.params);
        EXPECT_EQ(reply.contains("error"), c.refused) << c.name << ": " << reply;
        EXPECT_FALSE(primed()) << c.name;
    }

    EXPECT_EQ(raw(*alice_, "prepareTunnel", {{"identifier", "alice-profile"}}), Json::object());
    EXPECT_TRUE(primed());
    const auto pid = platform::NEProviderSpares::shared().waitingPid(program_);
    ASSERT_TRUE(pid);
    std::string got;
    Command::waitFor([&] {
        std::ifstream in(program_.string() + "." + std::to_string(*pid));
        got.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return got.find("prepareTunnel") != std::string::npos;
    }, std::chrono::seconds(5));
    // The hint alone: nothing of the profile reaches the program before a start.
    ASSERT_NE(got.find('{'), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.find('{')), R"({"command":"prepareTunnel"})");
    EXPECT_EQ(scenario_->starts(), 0);
}

// A member's save of a profile that can start primes its provider, as a prepare does; it stays
// primed while any member's program is linked, and goes once the last one has gone.
TEST_F(TunnelServicePrimingTest, ASaveOfAStartableProfilePrimesItsProviderUntilTheLastProgramHasGone) {
    auto& spares = platform::NEProviderSpares::shared();
    ASSERT_TRUE(Command::waitFor([&] { return spares.waitingPid(program_).has_value(); }, std::chrono::seconds(10)));
    auto& bob = linked(*bob_);
    auto disabled = providerProfile("disabled");
    disabled.enabled = false;
    struct Case {
        const char* name;
        std::vector<platform::NEVPNProfile> profiles;
        bool primes;
    };
    const std::vector<Case> cases{
        {"a disabled profile", {disabled}, false},
        {"a provider that is not installed", {providerProfile("elsewhere", "com.example.notinstalled")}, false},
        {"an enabled profile of the installed provider", {disabled, providerProfile("alice-profile")}, true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", profilesText(c.profiles)}}), Json::object()) << c.name;
        EXPECT_EQ(primed(), c.primes) << c.name;
    }
    // Alice's program has gone, Bob's is still linked: it stays primed, and a save again
    // leaves it as it is.
    const auto kept = spares.waitingPid(program_);
    ASSERT_TRUE(kept);
    ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", profilesText({providerProfile("alice-profile")})}}), Json::object());
    EXPECT_TRUE(primed());
    EXPECT_EQ(spares.waitingPid(program_), kept);
    // A save primes ahead of any connect: the program hears it is idle (it shows nothing of
    // what it prepares); a connect's prepare then tells it once that the connect comes, and
    // another prepare adds nothing.
    EXPECT_EQ(commands(*kept, 1), std::vector<std::string>{R"({"command":"prepareTunnel","idle":true})"});
    for (int prepare = 0; prepare < 2; ++prepare) {
        EXPECT_EQ(raw(*alice_, "prepareTunnel", {{"identifier", "alice-profile"}}), Json::object());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(commands(*kept, 2),
              (std::vector<std::string>{R"({"command":"prepareTunnel","idle":true})", R"({"command":"prepareTunnel"})"}));
    EXPECT_EQ(spares.waitingPid(program_), kept);

    // The last program goes: the primed one ends, and a fresh one, not primed, waits.
    bob.stop();
    EXPECT_TRUE(Command::waitFor([&] { return ::kill(*kept, 0) != 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(Command::waitFor([&] { return spares.waitingPid(program_).has_value(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(primed());
    EXPECT_NE(spares.waitingPid(program_), kept);
    EXPECT_EQ(scenario_->starts(), 0);
}

// A save counts as soon as the service has taken it: what comes after it on the member's link
// (a start) or on another (a load) finds the new profiles at once, and does not wait for the
// write that makes them durable, whose end the save's reply waits for. A write that fails takes
// the save back: its reply says so, and the earlier profiles are what counts again.
class TunnelServiceSlowWriteTest : public TunnelServiceTest {
protected:
    void configure(TunnelService::Options& options) override {
        options.writeProfiles = [this](const fs::path& file, const std::string& text) {
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
            ++writes_;
            if (failNext_) {
                failNext_ = false;
                return false;
            }
            return platform::AtomicFile::write(file, text, 0600);
        };
    }
    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void release(bool fail = false) {
        std::lock_guard lock(mutex_);
        open_ = true;
        failNext_ = fail;
        released_.notify_all();
    }
    void TearDown() override {
        release();
        TunnelServiceTest::TearDown();
    }
    static std::string profiles(const char* description) {
        return profilesText({providerProfile("alice-profile", "com.example.provider", description)});
    }
    std::string startedDescription() const {
        const auto started = scenario_->lastStartedProfile();
        return started ? started->localizedDescription : "(none started)";
    }

    int writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = true;
    bool failNext_ = false;
    int writes_ = 0;
};

// A program saves its profile before each connect, mostly as it was: a save of the very
// profiles the file holds writes nothing and is answered at once, also while writes are slow;
// a save that changes them is written.
TEST_F(TunnelServiceSlowWriteTest, ASaveOfWhatTheFileHoldsWritesNothing) {
    ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", profiles("first")}}), Json::object());
    ASSERT_EQ(writes(), 1);
    hold();
    EXPECT_EQ(raw(*alice_, "saveProfiles", {{"text", profiles("first")}}), Json::object());
    EXPECT_EQ(writes(), 1);
    release();
    EXPECT_EQ(raw(*alice_, "saveProfiles", {{"text", profiles("second")}}), Json::object());
    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(Command::readFile(folder_ / "data" / "profiles" / (std::to_string(alice_->uid()) + ".json")), profiles("second"));
    EXPECT_EQ(raw(*alice_, "loadProfiles", Json::object()), (Json{{"text", profiles("second")}}));
}

TEST_F(TunnelServiceSlowWriteTest, AStartBehindASaveStillBeingWrittenRunsItsProfilesWithoutWaiting) {
    ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", profiles("first")}}), Json::object());

    hold();
    const auto save = folder_ / "save-second.json";
    const auto start = folder_ / "start.json";
    Command::writeFile(save, Json{{"method", "saveProfiles"}, {"text", profiles("second")}, {"async", true}}.dump(), 0644);
    Command::writeFile(start, Json{{"identifier", "alice-profile"}}.dump(), 0644);
    testsupport::ChildProcess program(
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(alice_->uid()),
                                 "--regid=" + std::to_string(alice_->gid()), "--groups=" + std::to_string(members_->gid()),
                                 "--inh-caps=-all", VELMORA_TUNNEL_SERVICE_CLIENT, (folder_ / "tunnels.sock").string(),
                                 "hold", "@" + save.string(), "@" + start.string()},
        std::map<std::string, std::string>{}, folder_ / "program.out");
    // The start behind the save on the same link is answered while the save's write waits,
    // and runs the saved profile; another link's load finds it too.
    ASSERT_TRUE(Command::waitFor([&] { return program.output().find("reply {\"session\"") != std::string::npos; },
                                 std::chrono::seconds(10)))
        << "the start waited for the save's write\n" << program.output();
    EXPECT_EQ(program.output().find("async-reply saveProfiles"), std::string::npos) << program.output();
    EXPECT_EQ(startedDescription(), "second");
    EXPECT_EQ(raw(*alice_, "loadProfiles", Json::object()), (Json{{"text", profiles("second")}}));

    // The reply comes once the write is over; the file holds the saved profiles.
    release();
    ASSERT_TRUE(Command::waitFor(
        [&] { return program.output().find("async-reply saveProfiles {}") != std::string::npos; }, std::chrono::seconds(10)))
        << program.output();
    EXPECT_EQ(Command::readFile(folder_ / "data" / "profiles" / (std::to_string(alice_->uid()) + ".json")), profiles("second"));

    // A write that fails: the save is refused and taken back.
    release(true);
    const auto refused = raw(*alice_, "saveProfiles", {{"text", profiles("third")}});
    EXPECT_EQ(refused.value("error", Json::object()).value("message", ""), "The VPN configuration could not be written.")
        << refused;
    EXPECT_EQ(raw(*alice_, "loadProfiles", Json::object()), (Json{{"text", profiles("second")}}));
    EXPECT_FALSE(raw(*alice_, "startTunnel", {{"identifier", "alice-profile"}}).contains("error"));
    EXPECT_EQ(startedDescription(), "second");
    program.stop();
}

TEST(ProfileCheckTest, HostsAndIdentifiers) {
    struct Case {
        std::string text;
        bool host;
        bool identifier;
    };
    const std::vector<Case> cases{
        {"gw.example.org", true, true},
        {"198.18.0.1", true, true},
        {"2001:db8::1", true, true},
        {"-oProxyCommand", false, true},
        {"gw example", false, false},
        {"gw\nexample", false, false},
        {"", false, false},
        {"a/b", false, false},
        {std::string(254, 'a'), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProfileCheck::isHost(c.text), c.host) << c.text;
        EXPECT_EQ(ProfileCheck::isIdentifier(c.text), c.identifier) << c.text;
    }
}

TEST(ProfileCheckTest, AnIKEv2ServerMustNameOneGateway) {
    auto ikev2 = [](const std::string& server) {
        platform::NEVPNProfile profile;
        profile.identifier = "ikev2";
        profile.type = platform::NEVPNProfile::Type::personal;
        profile.localizedDescription = "Lab";
        auto protocol = std::make_shared<platform::NEVPNProtocolIKEv2>();
        protocol->serverAddress = server;
        protocol->username = "member";
        profile.protocolConfiguration = protocol;
        return profile;
    };
    struct Case {
        std::string server;
        bool runs;
    };
    const std::vector<Case> cases{
        {"gw.example.org", true},
        {"198.18.0.1", true},
        {"2001:db8::1", true},
        {"::", false},                  // unspecified: any gateway
        {"0.0.0.0", false},
        {"10.0.0.1-10.0.0.9", false},   // a range
        {"2001:db8::1-2001:db8::9", false},
        {"224.0.0.1", false},           // multicast
        {"ff02::1", false},
        {"255.255.255.255", false},     // broadcast
        {"10.0.0", false},              // no address and no host name
        {"%any", false},
    };
    for (const auto& c : cases) {
        const auto problem = ProfileCheck::problem(ikev2(c.server));
        EXPECT_EQ(!problem.has_value(), c.runs) << c.server << ": " << problem.value_or("accepted");
    }
    // A packet-tunnel provider reads its own server field: no IKEv2 rule for it.
    auto provider = providerProfile("p");
    provider.protocolConfiguration->serverAddress = "10.0.0.1-10.0.0.9";
    EXPECT_FALSE(ProfileCheck::problem(provider).has_value());
}

} // namespace
} // namespace tunnelservice
