#include "AlwaysOnVPNHelper/AssistantInstaller.h"

#include "AlwaysOnVPNHelper/AssistantPaths.h"

namespace alwayson {

namespace {
openvpnhelper::DaemonHelperInstaller::Options assistantOptions() {
    openvpnhelper::DaemonHelperInstaller::Options o;
    o.unitName = AssistantPaths::unitName;
    o.daemonProgram = AssistantPaths::program;
    o.socketPath = AssistantPaths::socket;
    return o;
}
} // namespace

AssistantInstaller::AssistantInstaller() : installer_(assistantOptions()) {}

} // namespace alwayson
