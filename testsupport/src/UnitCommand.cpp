/*
 * Reads the command line and privilege settings of a service unit file, so that its program can be
 * started under such limits without the service manager. The constructor parses the file once, and
 * the other methods build argument lists from what it stored.
 */
#include "testsupport/UnitCommand.h"

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}
} // namespace

UnitCommand::UnitCommand(const std::filesystem::path& unitFile) {
    std::ifstream in(unitFile);
    if (!in) throw std::runtime_error("cannot read " + unitFile.string());
    for (std::string line; std::getline(in, line);) {
        auto value = [&](const std::string& key) -> std::optional<std::string> {
            // The "=" is part of the match, so ExecStartPre= is not taken for ExecStart, and the
            // line must begin with the key.
            if (line.rfind(key + "=", 0) != 0) return std::nullopt;
            return line.substr(key.size() + 1);
        };
        if (auto v = value("ExecStart")) execStart_ = words(*v);
        else if (auto c = value("CapabilityBoundingSet")) {
            // An empty value still counts as a bound: the list stays empty and setprivBound()
            // drops all capabilities.
            boundsCapabilities_ = true;
            capabilities_ = words(*c);
        } else if (auto n = value("NoNewPrivileges")) noNewPrivileges_ = (*n == "yes" || *n == "true" || *n == "1");
    }
    if (execStart_.empty()) throw std::runtime_error(unitFile.string() + " has no ExecStart= line");
}

std::vector<std::string> UnitCommand::execStart(const std::string& program) const {
    auto argv = execStart_;
    // The constructor refuses an empty command, so there is a first word to replace.
    argv.front() = program;
    return argv;
}

std::vector<std::string> UnitCommand::arguments() const { return {execStart_.begin() + 1, execStart_.end()}; }

std::vector<std::string> UnitCommand::setprivBound() const {
    std::vector<std::string> argv{"/usr/bin/setpriv", "--inh-caps=-all"};
    if (noNewPrivileges_) argv.push_back("--no-new-privs");
    if (boundsCapabilities_) {
        // Starts from none and adds names back without their prefix: CAP_NET_ADMIN CAP_KILL gives
        // -all,+net_admin,+kill.
        std::string bound = "-all";
        for (const auto& name : capabilities_) {
            std::string lower;
            for (char c : name.substr(name.rfind("CAP_", 0) == 0 ? 4 : 0))
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bound += ",+" + lower;
        }
        argv.push_back("--bounding-set=" + bound);
    }
    return argv;
}

} // namespace testsupport
