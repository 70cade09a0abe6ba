#pragma once

// The program as a member meets it after an install, under Xvfb: the build installed into a
// temporary prefix (the same `cmake --install` that scripts/run.sh --check makes), that
// prefix mounted at the build's own install prefix inside a private mount namespace, and the
// root daemons started from it with no arguments, as their units start them: their sockets
// and state in the default places, the member allowed through the group "velmora" and the
// program known by its own group, "velmora-program", to which it is set-group-id. With
// VELMORA_SCENARIO_INSTALLED_PREFIX set (/usr for the Debian packages), the programs an
// install already put under that prefix are taken as they stand instead, nothing installed
// or mounted over them. Around them velmora-local (the stand-in service and its lab
// gateways) in the session's network namespace, and the program started from the install
// as the desktop user.
//
// The mount namespace lays private layers over /etc, /run and /var/lib, so the groups, the
// daemons' folders, the resolver's file the OpenVPN DNS tool writes and everything else they
// change stay inside it; it ends with the last process in it. Everything it starts it stops.

#include "XvfbSessionTest.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::scenario {

class FirstRunScenario : public xvfb::XvfbSessionTest {
protected:
    // Skips where the session, the install or the lab cannot be had; otherwise installs,
    // mounts, starts the daemons and velmora-local.
    void SetUp() override;
    void TearDown() override;

    // The installed program as the desktop user, with its own runtime folder and home; in a
    // session that lacks the group velmora when `inGroup` is false (one begun before the
    // member joined it: the groups are fixed at log-in).
    std::unique_ptr<testsupport::ChildProcess> startInstalledVelmora(const std::string& output, bool inGroup = true);
    // velmora-local's printed value ("Organization:", "E-mail:", "Password:").
    std::string printed(const std::string& label) const;
    // The member's uid inside the session's namespaces (nobody's, the desktop user there).
    static constexpr uid_t memberUid = 65534;
    // A ping and a TCP request from the member's side of the session's namespace; empty when
    // both were answered, else what was not.
    std::string reachAsMember(const std::string& address) const;
    // A name lookup of the member's while a tunnel is up, as the member meets it: the lab's
    // name asked at the resolver the tunnel set in /etc/resolv.conf, whose route must lead
    // into a tunnel's link; then again with the kill switch's rules in force (which let DNS
    // out through a tunnel only). Empty when both were answered with the lab gateway's
    // address and every DNS packet left through that link; else what went wrong.
    std::string lookUpThroughTheTunnelAsMember() const;
    // The member's chosen technology ("openvpn_udp", say) written into the program's stored
    // settings, as Preferences stores it, while the program is not running; empty when it
    // was, else why not.
    std::string preferTechnology(const std::string& technology) const;
    // The bus name of the item the program registered last with the watcher ("" before any).
    std::string lastRegisteredItem() const;
    // How many times the program registered its item and finished launching, over all starts.
    std::size_t launches() const;
    // The status menu's entry clicked as a tray host would (com.canonical.dbusmenu); the output.
    std::string clickStatusMenu(const std::string& label, int* exitCode) const;
    std::string daemonLogs() const;
    // A root daemon started as its unit starts it, until its socket stands in its /run folder.
    void startDaemon(const std::string& name);
    // The daemon stopped, its /run folder emptied as systemd empties it.
    void stopDaemon(const std::string& name);
    // Every daemon stopped and started again from its installed file, as systemd restarts
    // them after their package was upgraded.
    void restartDaemons();
    // The path of the installed program the member starts.
    std::string installedProgram() const { return prefix_ + "/bin/Velmora"; }
    // A screenshot of the whole screen, named after the step.
    void shoot(const std::string& step) const;

    std::string serviceOutput() const;
    std::string scenarioDiagnostics() const;

    // The only visible window named Velmora, once there is one and it differs from `other`.
    std::string soleWindow(const std::string& other, std::chrono::milliseconds limit) const;
    // The window's frame; none once it has gone.
    std::optional<Geometry> frameOf(const std::string& window) const;
    // The frame of the one visible window named Velmora (the popover may come back as a new
    // native window when its size changes); none when there is not exactly one.
    std::optional<Geometry> soleFrame() const;
    // Waits until the gateway list stands in the popover: the program has the organization's
    // gateways and the account is no longer inactive, and the popover, which is as tall as
    // what it shows, has kept one size for a second (its height alone cannot tell the list
    // from "Loading gateways…").
    bool waitForGatewayList(std::chrono::milliseconds limit) const;
    // Its width, 0 when there is not exactly one (a window may go between the search and
    // the question).
    int soleWidth() const;
    // What a failed step reports: a screenshot named after it, and everything the run printed.
    std::string failedAt(const std::string& step) const;
    bool logged(const std::string& line) const { return logs().find(line) != std::string::npos; }
    // How many times the line stands in the text.
    static std::size_t count(const std::string& text, const std::string& line);
    // Clicks the popover's first gateway row (a connect, or a disconnect while connected),
    // `below` points lower where warning rows stand above the lists, and waits until the
    // program has logged `line` once more than before the click; otherwise the step's
    // failure report.
    ::testing::AssertionResult clickGatewayRowUntil(const std::string& line, std::chrono::seconds limit,
                                                    const std::string& step, int below = 0);
    // Signs in as a new member does (organization, "Sign in with e-mail", e-mail and password,
    // both onboarding screens) and gives the popover that follows in `popover`; otherwise the
    // failed step's report, its name after `stepPrefix`.
    ::testing::AssertionResult signInAsNewMember(const std::string& organization, const std::string& email,
                                                 const std::string& password, const std::string& stepPrefix,
                                                 std::string* popover);
    // The gear (the action bar's right-hand button) opens the popover's menu (About,
    // Preferences, Quit); its second item opens the preferences, whose window it gives.
    bool openPreferences(const std::string& popover, std::string* window);
    // The window closed as its close button would close it; false when it stays.
    bool closeWindow(const std::string& window) const;

private:
    // A command run inside the mount and network namespaces (as root, or as the member).
    std::vector<std::string> inside(std::vector<std::string> command) const;
    std::vector<std::string> asMember(std::vector<std::string> command, bool inGroup = true) const;
    pid_t spawnInside(const std::vector<std::string>& command, const std::string& output);
    void stopEverything();

    std::filesystem::path folder_;
    std::unique_ptr<testsupport::ChildProcess> holder_;
    std::vector<std::pair<std::string, pid_t>> daemons_;
    std::optional<pid_t> local_;
    std::filesystem::path setting_;
    // Where the installed programs stand as the daemons and the program are started.
    std::string prefix_;
};

} // namespace velmora::scenario
