#include "AlwaysOnVPNHelper/PredefinedConfig.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace alwayson {

PredefinedConfig PredefinedConfig::decode(const std::string& bytes) {
    if (bytes.empty()) throw std::runtime_error("The data is empty.");
    if (bytes.size() > 1024 * 1024) throw std::runtime_error("The data is too large.");
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
    std::unique_ptr<void, void (*)(plist_t)> guard(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT)
        throw std::runtime_error("Expected to decode a dictionary but found something else instead.");
    plist_t value = plist_dict_get_item(root, "organization");
    if (!value) throw std::runtime_error("No value associated with key \"organization\".");
    if (plist_get_node_type(value) != PLIST_STRING)
        throw std::runtime_error("Expected to decode a string for key \"organization\" but found something else instead.");
    // The text is read by pointer and length: libplist's copying reader asserts (and so
    // ends the program) on a string that holds a NUL byte, which an XML <string> or a
    // binary list may carry. Such a text is no organization identifier.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    PredefinedConfig config;
    if (text) {
        if (std::memchr(text, '\0', length) != nullptr)
            throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
        config.organization.assign(text, length);
    }
    return config;
}

std::string PredefinedConfigError::localizedDescription() const {
    switch (kind_) {
    case Case::readError: return "Error reading configuration: " + underlying_;
    case Case::connectionFailed: return "Connection did fail.";
    case Case::fileNotFound: return "Configuration file not found.";
    }
    return "";
}

} // namespace alwayson
