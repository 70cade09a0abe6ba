#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace velmora {

enum class ByteArrayGeneratorError { internalError };

class ByteArrayGeneratorException : public std::runtime_error {
public:
    ByteArrayGeneratorException() : std::runtime_error("ByteArrayGeneratorError.internalError") {}
    ByteArrayGeneratorError error() const { return ByteArrayGeneratorError::internalError; }
};

// The application's source of secure random bytes (the web sign-in's proof key).
class ByteArrayGenerator {
public:
    // count bytes from the system's secure random source; throws ByteArrayGeneratorException
    // when it fails. 0 gives an empty buffer.
    std::vector<uint8_t> randomBytes(std::size_t count) const;
};

} // namespace velmora
