#pragma once

#include "platform/base/CodedError.h"

namespace tunnelkit {

enum class VPNStateFlowError {
    unexpectedState,  // the reported state is not the one expected next
    flowIsInvalid,    // a state arrived after the flow had nothing left to expect
};

// Carries a VPNStateFlowError; its text is the case name ("unexpectedState").
class VPNStateFlowException : public platform::CodedError {
public:
    explicit VPNStateFlowException(VPNStateFlowError error);
    VPNStateFlowError error() const { return error_; }

private:
    VPNStateFlowError error_;
};

} // namespace tunnelkit
