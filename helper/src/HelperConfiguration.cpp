/*
 * Builds the helper's settings by laying the keys of a JSON file over built-in defaults. load()
 * starts from defaults(), so an absent key keeps its default, while a list that is present
 * replaces the default list whole. userId() and groupId() turn entries into numeric ids and throw
 * on one they cannot resolve, so a misspelt name stops the load instead of being dropped.
 */
#include "HelperConfiguration.h"

#include "OpenVPNHelperSDK/HelperPaths.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace openvpnhelper {

namespace {
// A negative number or a fraction is not "unsigned" to the JSON library, so it falls through to
// the last throw.
uid_t userId(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<uid_t>();
    if (v.is_string()) {
        if (const passwd* pw = ::getpwnam(v.get<std::string>().c_str())) return pw->pw_uid;
        throw std::runtime_error("Unknown user " + v.get<std::string>());
    }
    throw std::runtime_error("A user is a name or a number");
}

gid_t groupId(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<gid_t>();
    if (v.is_string()) {
        if (const group* gr = ::getgrnam(v.get<std::string>().c_str())) return gr->gr_gid;
        throw std::runtime_error("Unknown group " + v.get<std::string>());
    }
    throw std::runtime_error("A group is a name or a number");
}
} // namespace

HelperConfiguration HelperConfiguration::defaults() {
    HelperConfiguration c;
    c.openvpnProgram = HelperPaths::openvpnProgram;
    c.dnsToolProgram = HelperPaths::dnsToolProgram;
    if (const group* gr = ::getgrnam("velmora")) {
        c.socketGroup = gr->gr_gid;
        c.allowedGroups.push_back(gr->gr_gid);
    }
    return c;
}

HelperConfiguration HelperConfiguration::load(const std::filesystem::path& file) {
    HelperConfiguration c = defaults();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return c;  // no file: the defaults
    // Who may talk to root is root's decision alone.
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        throw std::runtime_error("The configuration " + file.string() + " must be a file that only root can change");
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad syntax gives a discarded value, so the check below covers
    // broken text, an empty file and valid JSON such as [].
    auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw std::runtime_error("The configuration " + file.string() + " is not a JSON object");
    if (auto it = j.find("allowedUsers"); it != j.end()) {
        c.allowedUsers.clear();
        for (const auto& u : *it) c.allowedUsers.push_back(userId(u));
    }
    if (auto it = j.find("allowedGroups"); it != j.end()) {
        // Cleared first, so "allowedGroups": [] allows no group, even when defaults() had added
        // one.
        c.allowedGroups.clear();
        for (const auto& g : *it) c.allowedGroups.push_back(groupId(g));
    }
    if (auto it = j.find("socketGroup"); it != j.end()) c.socketGroup = groupId(*it);
    // A path of another JSON type is passed over and the default stays, unlike a bad user or
    // group.
    if (auto it = j.find("openvpnProgram"); it != j.end() && it->is_string()) c.openvpnProgram = it->get<std::string>();
    if (auto it = j.find("dnsToolProgram"); it != j.end() && it->is_string()) c.dnsToolProgram = it->get<std::string>();
    return c;
}

} // namespace openvpnhelper
