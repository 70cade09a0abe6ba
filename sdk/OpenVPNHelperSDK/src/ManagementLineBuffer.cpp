#include "OpenVPNHelperSDK/ManagementLineBuffer.h"

namespace openvpnhelper {

std::vector<std::string> ManagementLineBuffer::append(std::string_view bytes) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        if (c == '\n' && lastWasCarriageReturn_) {
            lastWasCarriageReturn_ = false;  // the LF of a CR LF whose CR ended the line
            continue;
        }
        lastWasCarriageReturn_ = c == '\r';
        if (c == '\n' || c == '\r') {
            lines.push_back(std::move(partial_));
            partial_.clear();
            continue;
        }
        partial_.push_back(c);
        if (partial_.size() >= maxLineLength_) {
            lines.push_back(std::move(partial_));
            partial_.clear();
        }
    }
    return lines;
}

std::vector<std::string> ManagementLineBuffer::finish() {
    std::vector<std::string> lines;
    if (!partial_.empty()) lines.push_back(std::move(partial_));
    partial_.clear();
    lastWasCarriageReturn_ = false;
    return lines;
}

} // namespace openvpnhelper
