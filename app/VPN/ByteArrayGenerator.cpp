#include "VPN/ByteArrayGenerator.h"

#include "platform/base/Crypto.h"

namespace velmora {

std::vector<uint8_t> ByteArrayGenerator::randomBytes(std::size_t count) const {
    try {
        return platform::Crypto::randomBytes(count);
    } catch (const std::exception&) {
        throw ByteArrayGeneratorException();
    }
}

} // namespace velmora
