#include "platform/tunnels/ViciMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>

// charon's replies and events are parsed here: arbitrary bytes must only ever throw ViciError.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto tree = platform::ViciMessage::decode(std::string(reinterpret_cast<const char*>(data), size));
        (void)platform::ViciMessage::encode(tree);
    } catch (const platform::ViciError&) {
    }
    return 0;
}
