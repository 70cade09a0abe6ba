#include "AlwaysOnVPNHelper/AssistantInstaller.h"

#include "AlwaysOnVPNHelper/AssistantPaths.h"

namespace alwayson {

namespace {
platform::DaemonInstaller::Options assistantOptions() {
    platform::DaemonInstaller::Options o;
    o.unitName = AssistantPaths::unitName;
    o.daemonProgram = AssistantPaths::program;
    o.socketPath = AssistantPaths::socket;
    o.logTag = "[HelperInstaller] ";
    return o;
}
} // namespace

AssistantInstaller::AssistantInstaller() : installer_(assistantOptions()) {}

} // namespace alwayson
