// velmora-local: the Velmora service and its gateways on this computer, for trying the
// application without an account (needs root).
//
//   velmora-local [--setting FILE] [--state FILE] [--owner UID:GID] [--stdin-lifeline]
//
//   --setting FILE     write the application's local-service setting there (addresses and
//                      the throwaway CA, beside it), removed again at the end
//   --state FILE       keep the member's password, the gateways' credentials, the last
//                      session's tokens and the admitted Ferrowave key there (written when
//                      it stops), and take them up again at the next start: a kept home of
//                      the application stays signed in and connects as before
//   --owner UID:GID    who owns the setting, the state and the files beside them (the desktop user)
//   --stdin-lifeline   also stop when standard input closes (the starting script ended)
//
// It prints the organization, the member's e-mail and password, then "READY", and runs
// until SIGINT, SIGTERM or SIGHUP (or the end of standard input); then it stops every
// process and removes the namespace, the veth pair and its files. Leftovers of a run that
// was killed are removed at the next start.
#include "testsupport/Command.h"
#include "testsupport/LabNetwork.h"
#include "testsupport/LabHost.h"
#include "testsupport/LocalLab.h"
#include "testsupport/LocalService.h"

#include "platform/base/Crypto.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::Command;

namespace {

constexpr const char* runFolderPrefix = "velmora-local-";

struct Arguments {
    std::optional<fs::path> setting;
    std::optional<fs::path> state;
    std::optional<std::pair<uid_t, gid_t>> owner;
    bool stdinLifeline = false;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "velmora-local: " << problem
              << "\nusage: velmora-local [--setting FILE] [--state FILE] [--owner UID:GID] [--stdin-lifeline]\n";
    std::exit(2);
}

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--setting") {
            fs::path file = value();
            if (!file.is_absolute() || file.filename().empty()) usage("--setting needs an absolute file path");
            arguments.setting = file;
        } else if (a == "--state") {
            fs::path file = value();
            if (!file.is_absolute() || file.filename().empty()) usage("--state needs an absolute file path");
            arguments.state = file;
        } else if (a == "--owner") {
            std::string text = value();
            auto colon = text.find(':');
            if (colon == std::string::npos || text.find_first_not_of("0123456789:") != std::string::npos || colon == 0 ||
                colon + 1 == text.size()) {
                usage("--owner needs UID:GID");
            }
            arguments.owner = std::pair{static_cast<uid_t>(std::stoul(text.substr(0, colon))),
                                        static_cast<gid_t>(std::stoul(text.substr(colon + 1)))};
        } else if (a == "--stdin-lifeline") {
            arguments.stdinLifeline = true;
        } else if (a == "--help" || a == "-h") {
            usage("the local stand-in of the Velmora service");
        } else {
            usage("unknown argument " + a);
        }
    }
    return arguments;
}

// Run folders of earlier runs whose process is gone.
void removeLeftoverFolders() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
        std::string name = entry.path().filename();
        if (name.rfind(runFolderPrefix, 0) != 0) continue;
        std::string digits = name.substr(std::string(runFolderPrefix).size());
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t owner = static_cast<pid_t>(std::atol(digits.c_str()));
        if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
        std::error_code removeError;
        fs::remove_all(entry.path(), removeError);
        std::cout << "removed the leftover folder " << entry.path().string() << "\n";
    }
}

// Acts as another user (effective ids) for as long as it lives; nothing when no owner is given.
class ActingAs {
public:
    explicit ActingAs(const std::optional<std::pair<uid_t, gid_t>>& owner) : active_(owner.has_value()) {
        if (!active_) return;
        if (::setegid(owner->second) != 0 || ::seteuid(owner->first) != 0) {
            restore();
            throw std::runtime_error("cannot act as the setting's owner");
        }
    }
    ~ActingAs() { restore(); }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;

private:
    void restore() {
        if (!active_) return;
        if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();  // never go on with the wrong ids
        active_ = false;
    }
    bool active_;
};

// The files written for the application: the setting, and the certificates it names
// beside it. They are written and removed as their owner, so a folder of the owner's
// can never make root write or remove anything else.
class SettingFiles {
public:
    SettingFiles(const Arguments& arguments, const testsupport::LocalService& service, const testsupport::LocalLab& lab)
        : setting_(*arguments.setting), owner_(arguments.owner) {
        fs::path folder = setting_.parent_path();
        std::string stem = setting_.stem().string();
        std::vector<std::pair<fs::path, std::string>> files;
        auto place = [&](const fs::path& from, const std::string& suffix) {
            fs::path to = folder / (stem + suffix);
            files.emplace_back(to, Command::readFile(from));
            return to.string();
        };
        std::string ca = place(service.caCertificate(), "-ca.pem");
        nlohmann::json labPart{{"subnet", lab.network().subnetCIDR()},
                               {"gateway", lab.network().gatewayAddress()},
                               {"openvpn_ca", place(lab.openVPNCACertificate(), "-openvpn-ca.pem")},
                               {"openvpn_tls_auth", place(lab.openVPNTLSAuthKey(), "-openvpn-ta.key")},
                               {"ikev2_root", place(lab.ikev2RootCertificate(), "-ikev2-root.pem")}};
        nlohmann::json setting{{"auth_url", service.serviceURL()},
                               {"api_url", service.serviceURL()},
                               {"analytics_url", service.serviceURL()},
                               {"ca_certificate", ca},
                               {"lab", labPart}};
        files.emplace_back(setting_, setting.dump(2) + "\n");  // last: its presence says the rest is there
        try {
            ActingAs acting(owner_);
            for (const auto& [path, contents] : files) {
                std::error_code ec;
                fs::remove(path, ec);
                int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd < 0) throw std::runtime_error("cannot write " + path.string());
                written_.push_back(path);
                bool whole = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
                ::close(fd);
                if (!whole) throw std::runtime_error("cannot write " + path.string());
            }
        } catch (...) {
            removeAll();
            throw;
        }
    }
    ~SettingFiles() { removeAll(); }
    SettingFiles(const SettingFiles&) = delete;
    SettingFiles& operator=(const SettingFiles&) = delete;

private:
    void removeAll() noexcept {
        try {
            ActingAs acting(owner_);
            for (const auto& file : written_) {
                std::error_code ec;
                fs::remove(file, ec);
            }
            written_.clear();
        } catch (const std::exception&) {
        }
    }

    fs::path setting_;
    std::optional<std::pair<uid_t, gid_t>> owner_;
    std::vector<fs::path> written_;
};

// What a kept lab home needs of the next run: the member's password, the gateways'
// credentials, the last session's tokens and the Ferrowave key the gateway admitted. Read
// before anything of the lab runs and written when it has all stopped, as its owner (like
// the setting): acting as another user changes the ids of every thread, so it happens only
// while no other thread runs. Anything unreadable in it counts as a fresh start.
class StateFile {
public:
    StateFile(fs::path file, std::optional<std::pair<uid_t, gid_t>> owner) : file_(std::move(file)), owner_(owner) {
        std::string text;
        {
            ActingAs acting(owner_);
            int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                char buffer[4096];
                ssize_t n;
                while (text.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
                ::close(fd);
            }
        }
        auto json = nlohmann::json::parse(text, nullptr, false);
        if (!json.is_object()) return;
        for (const auto& [key, value] : json.items()) {
            if (value.is_string()) values_[key] = value.get<std::string>();
        }
    }

    std::string value(const std::string& key) const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }
    // Any thread.
    void set(const std::map<std::string, std::string>& changes) {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : changes) values_[key] = value;
    }

    // Writes the whole file (a temporary file renamed over it), once no other thread runs.
    void save() const {
        std::lock_guard lock(mutex_);
        const std::string contents = nlohmann::json(values_).dump(2) + "\n";
        ActingAs acting(owner_);
        std::string temporary = file_.string() + ".XXXXXX";
        int fd = ::mkstemp(temporary.data());
        if (fd < 0) return;
        ::fchmod(fd, 0600);
        const bool whole = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        ::close(fd);
        if (!whole || ::rename(temporary.c_str(), file_.c_str()) != 0) ::unlink(temporary.c_str());
    }

private:
    fs::path file_;
    std::optional<std::pair<uid_t, gid_t>> owner_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

// Waits for a stop signal, or for the end of standard input when asked to.
void waitForStop(int signalFd, bool stdinLifeline) {
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int count = stdinLifeline ? 2 : 1;
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) return;
        if (stdinLifeline && fds[1].revents) {
            char buffer[256];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) return;  // the other end closed
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments = parse(argc, argv);
    if (::geteuid() != 0) {
        std::cerr << "velmora-local needs root: it makes a network namespace and a veth pair for the gateways.\n"
                     "Run it with sudo (scripts/run.sh --local does).\n";
        return 2;
    }
    // The stop signals are taken from a signalfd: blocked before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
    std::cout.setf(std::ios::unitbuf);

    const auto network = testsupport::LocalLab::networkOptions();
    for (const auto& name : testsupport::LabNetwork::removeLeftovers(network)) {
        std::cout << "removed the leftover " << name << " of a run that ended without cleaning up\n";
    }
    removeLeftoverFolders();
    if (testsupport::LabNetwork::anotherRunIsAlive(network)) {
        std::cerr << "velmora-local: another velmora-local is running; stop it first.\n";
        return 1;
    }

    fs::path runFolder = fs::path("/tmp") / (runFolderPrefix + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(runFolder, ec);
    if (::mkdir(runFolder.c_str(), 0700) != 0) {
        std::cerr << "velmora-local: cannot make " << runFolder << "\n";
        return 1;
    }
    // Everything made with a temporary name (the CA among them) goes into the run folder.
    ::setenv("TMPDIR", runFolder.c_str(), 1);

    int status = 0;
    std::optional<StateFile> state;
    try {
        if (arguments.state) state.emplace(*arguments.state, arguments.owner);
        auto kept = [&](const char* key) { return state ? state->value(key) : std::string(); };
        const std::string serviceUsername = "demo-member";
        std::string servicePassword = kept("gateway_password");
        if (servicePassword.empty()) servicePassword = platform::Crypto::hex(platform::Crypto::randomBytes(12));
        testsupport::LocalLab lab({runFolder / "lab", serviceUsername, servicePassword});
        testsupport::LocalService::Options serviceOptions;
        serviceOptions.serviceUsername = serviceUsername;
        serviceOptions.servicePassword = servicePassword;
        serviceOptions.password = kept("password");
        serviceOptions.accessToken = kept("access_token");
        serviceOptions.renewToken = kept("renew_token");
        serviceOptions.gateways = lab.gateways();
        serviceOptions.publicAddress = lab.network().gatewayAddress();
        serviceOptions.ferrowaveKeyUploaded = [&lab, &state](const std::string& key) {
            if (!lab.admitFerrowaveKey(key)) return false;
            if (state) state->set({{"ferrowave_key", key}});
            return true;
        };
        serviceOptions.tokensIssued = [&state](const std::string& access, const std::string& renew) {
            if (state) state->set({{"access_token", access}, {"renew_token", renew}});
        };
        serviceOptions.report = [](const std::string& line) { std::cout << "velmora-local: " + line + "\n"; };
        testsupport::LocalService service(serviceOptions);
        if (state) {
            // The key the gateway admitted last time: a kept home connects with it again
            // without uploading it anew.
            if (auto key = state->value("ferrowave_key"); !key.empty()) lab.admitFerrowaveKey(key);
            state->set({{"password", service.password()}, {"gateway_password", servicePassword}});
        }
        std::optional<SettingFiles> setting;
        if (arguments.setting) setting.emplace(arguments, service, lab);

        auto url = [](const char* technology) {
            return testsupport::LabHost::url(testsupport::LocalLab::labHostAddress(technology));
        };
        std::cout << "velmora-local is up.\n"
                  << "  Service:       " << service.serviceURL() << "\n"
                  << "  Web sign-in:   " << service.signInPageURL() << "\n"
                  << "  Organization:  " << service.organization() << "\n"
                  << "  E-mail:        " << service.email() << "\n"
                  << "  Password:      " << service.password() << "\n"
                  << "  Gateways:      " << lab.network().gatewayAddress() << " in the network namespace "
                  << lab.network().networkNamespace() << " (OpenVPN UDP " << testsupport::OpenVPNServer::udpPort
                  << " and TCP " << testsupport::OpenVPNServer::tcpPort << ", IKEv2, Ferrowave "
                  << testsupport::WireGuardGateway::listenPort << "); only " << lab.network().subnetCIDR()
                  << " is routed here\n"
                  << "  Lab host:      once connected, " << url("ferrowave") << " answers \"" << testsupport::LabHost::answer
                  << "\" through the Ferrowave tunnel (" << url("ikev2_ipsec") << " through IKEv2, " << url("openvpn_udp")
                  << " and " << url("openvpn_tcp") << " through OpenVPN UDP and TCP)\n"
                  << "  Lab names:     once connected, " << testsupport::LabResolver::labName << " is answered at "
                  << testsupport::LocalLab::resolverAddresses().front() << " and "
                  << testsupport::LocalLab::resolverAddresses().back()
                  << " through the tunnel (no other name: the lab has no way out)\n";
        if (setting) std::cout << "  Setting:       " << arguments.setting->string() << "\n";
        if (state) std::cout << "  Kept in:       " << arguments.state->string() << "\n";
        std::cout << "Press Ctrl-C to stop.\nREADY\n";

        waitForStop(signalFd, arguments.stdinLifeline);
        std::cout << "velmora-local: stopping\n";
    } catch (const std::exception& e) {
        std::cerr << "velmora-local: " << e.what() << "\n";
        status = 1;
    }
    // Everything of the lab has stopped: no other thread runs.
    if (state) state->save();
    fs::remove_all(runFolder, ec);
    std::cout << "velmora-local: stopped, nothing left behind" << (state ? " but the kept state" : "") << "\n";
    return status;
}
