#include "XvfbSessionTest.h"

#include "platform/storage/UserDefaults.h"
#include "testsupport/BusConfig.h"

#include "testsupport/Command.h"
#include "testsupport/FormFields.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace velmora::xvfb {

namespace {

namespace fs = std::filesystem;

constexpr const char* desktopUser = "65534:65534";  // nobody:nogroup
// Every helper program the test runs against the display ends within this.
constexpr const char* toolLimit = "20";

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> desktopUserPrefix() {
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

// The process id an X server's lock file names, or -1.
pid_t lockHolder(const fs::path& lock) {
    std::ifstream in(lock);
    long pid = -1;
    if (!(in >> pid)) return -1;
    return static_cast<pid_t>(pid);
}

// A display number no other server holds now, near one derived from the pid.
std::string freeDisplay() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        int number = 100 + (::getpid() + attempt) % 400;
        if (!fs::exists("/tmp/.X" + std::to_string(number) + "-lock") &&
            !fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            return ":" + std::to_string(number);
        }
    }
    return ":" + std::to_string(100 + ::getpid() % 400);
}

} // namespace

void XvfbSessionTest::SetUp() {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for the network namespace and the desktop user";
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/dbus-daemon", "/usr/bin/dbus-send",
                             "/usr/bin/setpriv", "/usr/bin/python3", "/usr/bin/import", "/usr/bin/timeout"}) {
        if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    network = std::make_unique<testsupport::NetworkNamespace>("velmora-xvfb-");
    // A link with an address of a test range, so that the program sees a network and stays
    // online: a veth pair with both ends inside the namespace, and no route beyond it, so
    // nothing leaves.
    network->ip({"link", "add", "xvfb0", "type", "veth", "peer", "name", "xvfb1"});
    network->ip({"address", "add", "198.18.99.2/24", "dev", "xvfb0"});
    network->ip({"link", "set", "xvfb1", "up"});
    network->ip({"link", "set", "xvfb0", "up"});
    // The program and the watcher run as the desktop user from the checkout, which may sit
    // below a folder only root can enter (mktemp -d); grant search, not read, on the way
    // there for the test's length.
    reachable = std::make_unique<testsupport::SearchableAncestors>(
        std::vector<fs::path>{VELMORA_PROGRAM, VELMORA_SNI_WATCHER, VELMORA_SOURCE_RESOURCES_DIR});
    // The desktop user owns its home; the test's temporary folder must let it in.
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    handHomeToDesktopUser();

    // Tests running side by side may pick the same free number at once; the server that
    // loses ("already active") ends, and its test would go on with the other test's display,
    // which goes away with that test. The display is ours once its lock names our server.
    std::string refused;
    for (int attempt = 0; attempt < 5 && !xvfb; ++attempt) {
        display = freeDisplay();
        auto server = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            std::map<std::string, std::string>{}, home.path() / "xvfb.out");
        const fs::path xSocket = "/tmp/.X11-unix/X" + display.substr(1);
        const fs::path lock = "/tmp/.X" + display.substr(1) + "-lock";
        auto ours = [&] { return fs::exists(xSocket) && lockHolder(lock) == server->pid(); };
        waitFor([&] { return !server->isRunning() || ours(); }, 10s);
        if (server->isRunning() && ours()) {
            xvfb = std::move(server);
        } else {
            refused += display + ": " + server->output() + "\n";
        }
    }
    ASSERT_TRUE(xvfb) << refused;

    busAddress = "unix:path=" + (home.path() / "bus").string();
    bus = asDesktopUser({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + busAddress}, "bus.out");
    ASSERT_TRUE(testsupport::busListens(home.path() / "bus")) << bus->output();
    watcher = asDesktopUser({"/usr/bin/python3", VELMORA_SNI_WATCHER, "170"}, "watcher.out");
    ASSERT_TRUE(waitFor([&] { return watcher->output().find("ready") != std::string::npos; }, 10s))
        << watcher->output();
}

void XvfbSessionTest::TearDown() {
    velmora.reset();
    service.reset();
    watcher.reset();
    bus.reset();
    if (xvfb) {
        // Given the time to remove its socket and lock. What a killed server left of this
        // display goes too, but only while its lock still names that server: once a server
        // ends cleanly, a test beside this one may take the same number at once, and removing
        // that server's socket cuts its program off the display (abstract sockets stay behind
        // in the test's network namespace, so the file is the only way in).
        const fs::path lock = "/tmp/.X" + display.substr(1) + "-lock";
        const pid_t server = xvfb->pid();
        xvfb->stop(5s);
        xvfb.reset();
        if (lockHolder(lock) == server) {
            std::error_code ignored;
            fs::remove("/tmp/.X11-unix/X" + display.substr(1), ignored);
            fs::remove(lock, ignored);
        }
    }
    reachable.reset();
    network.reset();
}

void XvfbSessionTest::handHomeToDesktopUser() const {
    // What this process set in the member's settings is written now, as root, and not by a
    // late background flush after the home is the member's: the program would find a file
    // it cannot read.
    platform::UserDefaults::synchronizeAll();
    testsupport::Command::check({"/bin/chown", "-R", desktopUser, home.path().string()});
}

void XvfbSessionTest::seedSignedInMember() { seedSignedInMemberHome(); }

testsupport::LocalService& XvfbSessionTest::startService(testsupport::LocalService::Options options) {
    if (options.gateways.empty()) {
        // The organization's one gateway, as the lab would offer it (nothing answers there).
        options.gateways = {{"openvpn_udp", "198.18.96.2", "lab.demo.velmora.test", "", ""},
                            {"ikev2_ipsec", "198.18.96.2", "lab.demo.velmora.test", "", ""}};
    }
    options.networkNamespace = network->name();
    options.recordRequests = true;
    options.accessToken = seededAccessToken;
    options.renewToken = seededRenewToken;
    service = std::make_unique<testsupport::LocalService>(options);
    // The desktop user reads the setting and the CA from its own home.
    const fs::path ca = home.path() / "service-ca.pem";
    fs::copy_file(service->caCertificate(), ca, fs::copy_options::overwrite_existing);
    settingFile_ = home.path() / "local-service.json";
    const std::string url = service->serviceURL();
    testsupport::Command::writeFile(settingFile_,
                                    nlohmann::json{{"auth_url", url},
                                                   {"api_url", url},
                                                   {"analytics_url", url},
                                                   {"ca_certificate", ca.string()}}
                                        .dump(),
                                    0644);
    return *service;
}

std::map<std::string, std::string> XvfbSessionTest::desktopEnvironment() const {
    return {{"DISPLAY", display},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress},
            {"VELMORA_HOME", home.path().string()},
            {"VELMORA_RESOURCES", VELMORA_SOURCE_RESOURCES_DIR},
            {"VELMORA_LOCAL_SERVICE", settingFile_.string()},
            // The namespace's link is virtual; the program takes it for a wired network.
            {"VELMORA_WIRED_LINKS", "xvfb0"},
            {"HOME", home.path().string()},
            {"XDG_RUNTIME_DIR", ""},
            {"QT_QPA_PLATFORM", "xcb"}};
}

std::unique_ptr<testsupport::ChildProcess> XvfbSessionTest::asDesktopUser(std::vector<std::string> argv,
                                                                          const std::string& output) {
    auto command = desktopUserPrefix();
    command.insert(command.end(), argv.begin(), argv.end());
    return std::make_unique<testsupport::ChildProcess>(command, desktopEnvironment(), home.path() / output);
}

std::unique_ptr<testsupport::ChildProcess> XvfbSessionTest::startVelmora(const std::vector<std::string>& arguments,
                                                                         const std::string& output) {
    // What the test wrote into the home since (seeding, the setting) belongs to the member too.
    handHomeToDesktopUser();
    std::vector<std::string> command{"/usr/bin/ip", "netns", "exec", network->name()};
    auto user = desktopUserPrefix();
    command.insert(command.end(), user.begin(), user.end());
    command.push_back(program.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto environment = desktopEnvironment();
    for (const auto& [name, value] : programEnvironment) environment[name] = value;
    // A sanitizer build's leak scan runs after main returns and takes seconds on a busy
    // machine; it is not the program's own time to end, which the test bounds. The
    // program's code keeps its leak checks in the in-process tests.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
    return std::make_unique<testsupport::ChildProcess>(command, environment, home.path() / output);
}

bool XvfbSessionTest::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string XvfbSessionTest::logs() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(home.path() / "state", ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".log") text += readAll(entry.path());
    }
    return text;
}

std::string XvfbSessionTest::registeredItem() const {
    std::istringstream lines(watcher->output());
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, name;
        if (words >> word >> name && word == "registered") return name;
    }
    return "";
}

bool XvfbSessionTest::waitUntilLaunched(std::chrono::milliseconds limit) const {
    return waitFor(
        [&] {
            return !registeredItem().empty() &&
                   logs().find("[DeepLinkManager] did finish launching") != std::string::npos;
        },
        limit);
}

int XvfbSessionTest::activateItem() {
    auto activate = desktopUserPrefix();
    for (const std::string& part :
         std::vector<std::string>{"/usr/bin/timeout", toolLimit, "/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
                                  "/usr/bin/dbus-send", "--session", "--print-reply", "--dest=" + registeredItem(),
                                  "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "int32:640", "int32:12"}) {
        activate.push_back(part);
    }
    return testsupport::Command::run(activate).exitCode;
}

std::vector<std::string> XvfbSessionTest::reopenPopoverFromTheTray() {
    if (!waitFor([&] { return visibleWindows("^Velmora$").size() == 1; }, 15s)) return {};
    if (activateItem() != 0 || !waitFor([&] { return visibleWindows("^Velmora$").empty(); }, 15s)) return {};
    if (activateItem() != 0) return {};
    std::vector<std::string> popover;
    waitFor([&] { return (popover = visibleWindows("^Velmora$")).size() == 1; }, 15s);
    return popover;
}

std::string XvfbSessionTest::xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"/usr/bin/timeout", toolLimit, "/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testsupport::Command::check(command);
}

std::vector<std::string> XvfbSessionTest::visibleWindows(const std::string& name) const {
    auto result = testsupport::Command::run({"/usr/bin/timeout", toolLimit, "/usr/bin/env", "DISPLAY=" + display,
                                             "/usr/bin/xdotool", "search", "--onlyvisible", "--name", name});
    std::vector<std::string> windows;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) windows.push_back(line);
    }
    return windows;
}

std::size_t XvfbSessionTest::visibleWindowCount() const {
    auto result = testsupport::Command::run({"/usr/bin/timeout", toolLimit, "/usr/bin/env", "DISPLAY=" + display,
                                             "/usr/bin/xdotool", "search", "--onlyvisible", "--class", ""});
    std::istringstream lines(result.output);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) ++count;
    }
    return count;
}

std::string XvfbSessionTest::visibleWindowNames() const {
    if (display.empty()) return "";
    auto result = testsupport::Command::run({"/usr/bin/timeout", toolLimit, "/usr/bin/env", "DISPLAY=" + display,
                                             "/usr/bin/xdotool", "search", "--onlyvisible", "--name", "."});
    std::string text;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        auto name = testsupport::Command::run({"/usr/bin/timeout", toolLimit, "/usr/bin/env", "DISPLAY=" + display,
                                               "/usr/bin/xdotool", "getwindowname", line});
        text += line + " " + name.output;
        if (text.empty() || text.back() != '\n') text += "\n";
    }
    return text;
}

std::optional<XvfbSessionTest::Geometry> XvfbSessionTest::geometry(const std::string& window) const {
    // WINDOW=…, X=…, Y=…, WIDTH=…, HEIGHT=… one a line.
    std::istringstream lines(xdotool({"getwindowgeometry", "--shell", window}));
    std::map<std::string, int> values;
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        try {
            values[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
        } catch (const std::exception&) {
        }
    }
    for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"}) {
        if (!values.count(key)) return std::nullopt;
    }
    return Geometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

void XvfbSessionTest::typeInto(const std::string& window, const std::string& text) const {
    xdotool({"windowfocus", "--sync", window});
    xdotool({"type", "--delay", "40", text});
}

void XvfbSessionTest::pressKeys(const std::string& window, const std::vector<std::string>& keys) const {
    xdotool({"windowfocus", "--sync", window});
    std::vector<std::string> arguments{"key", "--delay", "80"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    xdotool(arguments);
}

void XvfbSessionTest::clickAt(int x, int y) const {
    xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    xdotool({"click", "1"});
}

std::vector<std::string> XvfbSessionTest::screenshotCommand(const std::string& window, const std::string& name) const {
    fs::create_directories(VELMORA_SCREENSHOT_DIR);
    const fs::path file = fs::path(VELMORA_SCREENSHOT_DIR) / (name + ".png");
    return {"/usr/bin/timeout", toolLimit, "/usr/bin/import", "-display", display, "-window", window, file.string()};
}

fs::path XvfbSessionTest::screenshot(const std::string& window, const std::string& name) const {
    const auto command = screenshotCommand(window, name);
    testsupport::Command::check(command);
    return command.back();
}

std::optional<fs::path> XvfbSessionTest::screenshotIfShown(const std::string& window, const std::string& name) const {
    const auto command = screenshotCommand(window, name);
    std::string output;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto result = testsupport::Command::run(command);
        if (result.exitCode == 0) return fs::path(command.back());
        output = result.output;
        const auto shown = visibleWindows(".*");
        if (std::find(shown.begin(), shown.end(), window) == shown.end()) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    throw std::runtime_error("no picture of the shown window " + window + ": " + output);
}

XvfbSessionTest::Pixels XvfbSessionTest::pixels(const std::string& window) const {
    // A binary PPM: "P6", width, height, the largest value (255), one white space, then
    // the pixels, three bytes each.
    const fs::path file = home.path() / "pixels.ppm";
    testsupport::Command::check({"/usr/bin/timeout", toolLimit, "/usr/bin/import", "-display", display, "-window", window,
                                 "-depth", "8", "ppm:" + file.string()});
    const std::string data = readAll(file);
    fs::remove(file);
    std::istringstream header(data);
    std::string magic;
    Pixels image;
    int maximum = 0;
    if (!(header >> magic >> image.width >> image.height >> maximum) || magic != "P6" || maximum != 255 ||
        image.width <= 0 || image.height <= 0) {
        throw std::runtime_error("not a picture of the window " + window + ": " + data.substr(0, 20));
    }
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    const auto count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (data.size() < start + count * 3) throw std::runtime_error("a short picture of the window " + window);
    image.rgb.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + start + i * 3);
        image.rgb[i] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | std::uint32_t(p[2]);
    }
    return image;
}

std::optional<std::pair<int, int>> XvfbSessionTest::actionBarRows(const Pixels& popover) {
    // The action bar's background (rgb 36, 42, 51), 30 points tall under its two border lines.
    constexpr std::uint32_t barColour = 0x242A33;
    constexpr int barRows = 20;
    // The middle column runs between the bar's two buttons, over its plain background.
    const int x = popover.width / 2;
    for (int bottom = popover.height - 1; bottom >= 0; --bottom) {
        if (popover.at(x, bottom) != barColour) continue;
        int top = bottom;
        while (top > 0 && popover.at(x, top - 1) == barColour) --top;
        if (bottom - top + 1 >= barRows) return std::make_pair(top, bottom);
        bottom = top;
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> XvfbSessionTest::actionButtonPoint(const std::string& popover) const {
    std::optional<Geometry> frame;
    Pixels image;
    try {
        frame = geometry(popover);
        image = pixels(popover);
    } catch (const std::exception&) {
        return std::nullopt;  // the window went meanwhile
    }
    auto bar = actionBarRows(image);
    if (!frame || !bar) return std::nullopt;
    return std::make_pair(frame->x + image.width - 22, frame->y + (bar->first + bar->second) / 2);
}

std::vector<testsupport::RecordedRequest> XvfbSessionTest::requests(const std::string& path) const {
    return service ? service->service().requests(path) : std::vector<testsupport::RecordedRequest>{};
}

std::vector<XvfbSessionTest::AnalyticsHit> XvfbSessionTest::analyticsHits() const {
    std::vector<AnalyticsHit> hits;
    for (const auto& request : requests("/v1/events")) {
        auto fields = testsupport::formFields(request.body);
        hits.push_back({fields["ec"], fields["ea"], fields["el"]});
    }
    return hits;
}

bool XvfbSessionTest::recordedHit(const std::string& category, const std::string& action,
                                  const std::optional<std::string>& label) const {
    auto hits = analyticsHits();
    return std::any_of(hits.begin(), hits.end(), [&](const AnalyticsHit& hit) {
        return hit.category == category && hit.action == action && (!label || hit.label == *label);
    });
}

std::string XvfbSessionTest::diagnostics() const {
    std::string text = "--- visible windows\n" + visibleWindowNames() + "--- program\n" +
                       (velmora ? velmora->output() : std::string()) + "--- watcher\n" +
                       (watcher ? watcher->output() : std::string()) + "--- logs\n" + logs() + "--- requests\n";
    if (service) {
        for (const auto& request : service->service().requests()) {
            text += std::to_string(request.sequence) + " " + request.method + " " + request.path +
                    (request.path == "/v1/events" ? " " + request.body : std::string()) + "\n";
        }
    }
    return text;
}

} // namespace velmora::xvfb
