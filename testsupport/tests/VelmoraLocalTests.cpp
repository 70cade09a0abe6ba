// velmora-local as a real program, as root: up (gateways in their namespace, sign-in
// answered through the setting it writes), then down with nothing left; and a killed run's
// leftovers removed by the next start.
#include "testsupport/Command.h"
#include "testsupport/LabNetwork.h"
#include "testsupport/LabHost.h"
#include "testsupport/LabResolver.h"
#include "testsupport/LocalLab.h"

#include "platform/base/Crypto.h"
#include "platform/http/HttpSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <sstream>

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr uid_t ownerId = 65534;  // nobody: the setting belongs to its user, not root

bool canRun(std::string& why) {
    if (::geteuid() != 0) {
        why = "needs root (network namespaces)";
        return false;
    }
    for (const char* program : {"/usr/sbin/openvpn", "/usr/lib/ipsec/charon", "/usr/bin/wireguard-go"}) {
        if (::access(program, X_OK) != 0) {
            why = std::string("needs ") + program;
            return false;
        }
    }
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
        why = "needs /dev/net/tun";
        return false;
    }
    return true;
}

std::string routes() { return Command::run({"ip", "-4", "route", "show", "default"}).output; }

bool namespaceExists(const std::string& name) { return fs::exists("/run/netns/" + name); }

bool linkExists(const std::string& name) { return Command::run({"ip", "link", "show", name}).exitCode == 0; }

// Running, and not merely a zombie waiting for a parent (that may never reap) to collect it.
bool alive(pid_t pid) {
    auto stat = Command::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class VelmoraLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!canRun(why)) GTEST_SKIP() << why;
        if (LabNetwork::anotherRunIsAlive(LocalLab::networkOptions())) GTEST_SKIP() << "another velmora-local runs here";
        std::string pattern = (fs::temp_directory_path() / "velmora-local-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
        ASSERT_EQ(::chown(home.c_str(), ownerId, ownerId), 0);
        ::chmod(home.c_str(), 0700);
    }
    void TearDown() override {
        if (pid > 0) {
            Command::stop(pid, 30s);
            pid = -1;
        }
        LabNetwork::removeLeftovers(LocalLab::networkOptions());
        std::error_code ec;
        if (!home.empty()) fs::remove_all(home, ec);
    }

    fs::path setting() const { return home / "local-service.json"; }
    fs::path output() const { return home / "velmora-local.out"; }

    fs::path state() const { return home / "lab-state.json"; }

    // Starts velmora-local and waits for its READY line; the output file holds this run only.
    void start(bool keepState = false) {
        std::error_code ec;
        fs::remove(output(), ec);
        std::vector<std::string> command{VELMORA_LOCAL_PROGRAM, "--setting", setting().string(), "--owner",
                                         std::to_string(ownerId) + ":" + std::to_string(ownerId)};
        if (keepState) command.insert(command.end(), {"--state", state().string()});
        pid = Command::spawn(command, output());
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(Command::waitFor([&] { return Command::readFile(output()).find("READY\n") != std::string::npos; }, 120s))
            << Command::readFile(output());
        ASSERT_TRUE(fs::exists(setting()));
    }
    std::string labNamespace() const { return "velmora-local-" + std::to_string(pid); }
    std::string hostLink() const { return "vml" + std::to_string(pid) + "h"; }
    std::vector<pid_t> labProcesses() const {
        std::vector<pid_t> pids;
        std::istringstream words(Command::run({"ip", "netns", "pids", labNamespace()}).output);
        for (std::string word; words >> word;) pids.push_back(static_cast<pid_t>(std::stol(word)));
        return pids;
    }
    std::string printed(const std::string& label) const {
        auto text = Command::readFile(output());
        auto at = text.find(label);
        if (at == std::string::npos) return "";
        at = text.find_first_not_of(' ', at + label.size());
        return text.substr(at, text.find('\n', at) - at);
    }

    fs::path home;
    pid_t pid = -1;
};

// One request through the setting's address and CA; the HTTP status.
int request(const Json& setting, const std::string& method, const std::string& path, const std::string& body,
            const std::string& bearer = "") {
    platform::HttpSessionConfiguration configuration;
    configuration.trustedCertificates = setting["ca_certificate"].get<std::string>();
    platform::HttpSession session(configuration);
    platform::HttpRequest request;
    request.method = method;
    request.url = setting["auth_url"].get<std::string>() + path;
    request.headers.set("Content-Type", "application/json");
    if (!bearer.empty()) request.headers.set("Authorization", "Bearer " + bearer);
    if (!body.empty()) request.body = body;
    request.timeout = 10s;
    std::promise<int> status;
    auto task = session.dataTask(request, [&status](platform::HttpResult result) {
        status.set_value(result.response ? result.response->statusCode : -1);
    });
    task->resume();
    auto future = status.get_future();
    return future.wait_for(20s) == std::future_status::ready ? future.get() : -1;
}

// A sign-in with the printed member through the setting's address and CA; the HTTP status.
int signIn(const Json& setting, const std::string& email, const std::string& password) {
    platform::HttpSessionConfiguration configuration;
    configuration.trustedCertificates = setting["ca_certificate"].get<std::string>();
    platform::HttpSession session(configuration);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = setting["auth_url"].get<std::string>() + "/v1/tokens";
    request.headers.set("Content-Type", "application/json");
    request.body = Json{{"organization", "demo"}, {"email", email}, {"password", password}}.dump();
    request.timeout = 10s;
    std::promise<int> status;
    auto task = session.dataTask(request, [&status](platform::HttpResult result) {
        status.set_value(result.response ? result.response->statusCode : -1);
    });
    task->resume();
    auto future = status.get_future();
    return future.wait_for(20s) == std::future_status::ready ? future.get() : -1;
}

TEST_F(VelmoraLocalTest, UpAnswersTheSignInAndDownLeavesNothing) {
    const auto defaultRoute = routes();
    start();
    const pid_t run = pid;
    EXPECT_TRUE(namespaceExists(labNamespace()));
    EXPECT_TRUE(linkExists(hostLink()));
    auto lab = labProcesses();
    EXPECT_GE(lab.size(), 4u) << "OpenVPN (2), charon and wireguard-go run in the lab namespace";
    // Only the lab subnet is routed here; the default route stays as it was.
    EXPECT_EQ(routes(), defaultRoute);
    EXPECT_NE(Command::run({"ip", "-4", "route", "show", "dev", hostLink()}).output.find("198.18.96.0/24"), std::string::npos);
    EXPECT_EQ(Command::run({"ping", "-c1", "-W2", "198.18.96.1"}).exitCode, 0);

    // The setting belongs to its user and names the loopback service and its CA.
    struct stat info {};
    ASSERT_EQ(::stat(setting().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ownerId);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto json = Json::parse(Command::readFile(setting()));
    EXPECT_EQ(json["auth_url"].get<std::string>().rfind("https://127.0.0.1:", 0), 0u);
    EXPECT_TRUE(fs::exists(json["ca_certificate"].get<std::string>()));

    auto email = printed("E-mail:");
    auto password = printed("Password:");
    ASSERT_FALSE(password.empty()) << Command::readFile(output());
    EXPECT_EQ(printed("Organization:"), "demo");
    EXPECT_EQ(signIn(json, email, password + "x"), 401);
    EXPECT_EQ(signIn(json, email, password), 200);

    // Every lab host address it prints answers: asked from inside the lab (a member reaches
    // it through a tunnel), each URL gives the lab host's answer.
    const auto hostLine = printed("Lab host:");
    static const std::regex url(R"(http://[^\s,)]+)");
    int urls = 0;
    for (std::sregex_iterator it(hostLine.begin(), hostLine.end(), url), end; it != end; ++it, ++urls) {
        const auto answer = Command::run({"ip", "netns", "exec", labNamespace(), "curl", "-sS", "--max-time", "5", it->str()});
        EXPECT_NE(answer.output.find(LabHost::answer), std::string::npos) << it->str() << " answers: " << answer.output;
    }
    EXPECT_EQ(urls, 4) << hostLine;
    // The lab's name, asked at the resolvers it prints (from inside the lab, with a resolver
    // file of this lookup's own), is the gateways' address.
    const auto namesLine = printed("Lab names:");
    EXPECT_NE(namesLine.find(LabResolver::labName), std::string::npos) << namesLine;
    for (const auto& resolver : LocalLab::resolverAddresses()) {
        EXPECT_NE(namesLine.find(resolver), std::string::npos) << namesLine;
        const auto file = home / "resolv.conf";
        Command::writeFile(file, "nameserver " + resolver + "\noptions timeout:2 attempts:1\n", 0644);
        const auto lookup = Command::run({"ip", "netns", "exec", labNamespace(), "unshare", "--mount", "sh", "-c",
                                          "mount --bind \"$0\" /etc/resolv.conf && exec getent ahostsv4 \"$1\"",
                                          file.string(), LabResolver::labName});
        EXPECT_EQ(lookup.output.rfind("198.18.96.1 ", 0), 0u) << resolver << ": " << lookup.output;
    }

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(Command::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s));
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Command::readFile(output());
    EXPECT_FALSE(fs::exists("/run/netns/velmora-local-" + std::to_string(run)));
    EXPECT_FALSE(linkExists("vml" + std::to_string(run) + "h"));
    for (pid_t p : lab) EXPECT_FALSE(alive(p)) << "process " << p << " outlived the run";
    EXPECT_FALSE(fs::exists("/tmp/velmora-local-" + std::to_string(run)));
    EXPECT_FALSE(fs::exists(setting()));
    EXPECT_FALSE(fs::exists(json["ca_certificate"].get<std::string>()));
    EXPECT_EQ(routes(), defaultRoute);
}

TEST_F(VelmoraLocalTest, AKilledRunsLeftoversGoAtTheNextStart) {
    start();
    const pid_t killed = pid;
    auto lab = labProcesses();
    ASSERT_FALSE(lab.empty());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    ASSERT_TRUE(namespaceExists("velmora-local-" + std::to_string(killed)));

    start();
    EXPECT_NE(Command::readFile(output()).find("removed the leftover velmora-local-" + std::to_string(killed)), std::string::npos)
        << Command::readFile(output());
    EXPECT_FALSE(namespaceExists("velmora-local-" + std::to_string(killed)));
    EXPECT_FALSE(linkExists("vml" + std::to_string(killed) + "h"));
    EXPECT_FALSE(fs::exists("/tmp/velmora-local-" + std::to_string(killed)));
    for (pid_t p : lab) EXPECT_FALSE(alive(p)) << "process " << p << " of the killed run still runs";
    EXPECT_TRUE(namespaceExists(labNamespace()));
}

// With --state the member, the password and the last session outlive the run: the next run
// prints the same password, takes the session a kept home holds as signed in, and keeps
// the state file its user's. Without it every run makes a new member's password.
TEST_F(VelmoraLocalTest, AKeptStateKeepsTheMemberAndTheSessionForTheNextRun) {
    start(true);
    const auto password = printed("Password:");
    auto json = Json::parse(Command::readFile(setting()));
    ASSERT_EQ(signIn(json, printed("E-mail:"), password), 200);
    // The tokens the application keeps after that sign-in.
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(Command::waitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 60s));
    pid = -1;
    auto kept = Json::parse(Command::readFile(state()), nullptr, false);
    ASSERT_TRUE(kept.is_object()) << Command::readFile(state());
    struct stat info {};
    ASSERT_EQ(::stat(state().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ownerId);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto token = kept.value("access_token", "");
    ASSERT_FALSE(token.empty()) << kept.dump();

    start(true);
    EXPECT_EQ(printed("Password:"), password);
    json = Json::parse(Command::readFile(setting()));
    EXPECT_EQ(request(json, "GET", "/v1/users/current", "", token), 200) << "the kept session is not signed in";
    EXPECT_EQ(request(json, "GET", "/v1/users/current", "", token + "x"), 401);
    Command::stop(pid, 30s);
    pid = -1;

    start(false);
    EXPECT_NE(printed("Password:"), password) << "a run without the state took the kept password";
}

} // namespace
} // namespace testsupport
