// Management-interface bytes and configuration texts come from outside the helper:
// the line buffer, the three line parsers and the configuration check must take anything.
#include "OpenVPNHelperSDK/ConfigValidator.h"
#include "OpenVPNHelperSDK/ManagementCommands.h"
#include "OpenVPNHelperSDK/ManagementLineBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace openvpnhelper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    ManagementLineBuffer buffer;
    auto lines = buffer.append(input.substr(0, size / 2));
    for (auto& l : buffer.append(input.substr(size / 2))) lines.push_back(l);
    for (auto& l : buffer.finish()) lines.push_back(l);
    for (const auto& line : lines) {
        (void)StateCommand::parse(line);
        (void)PasswordCommand::parse(line);
        (void)ByteCountCommand::parse(line);
    }
    try {
        auto validator = ConfigValidator::fromText(input);
        if (validator.validate()) (void)validator.validatedText();
    } catch (const ConfigErrorException&) {
    }
    return 0;
}
