#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Cuts a byte stream into frame bodies (4-byte big-endian length, then the body).
// Bytes may arrive in any pieces; a frame whose announced length exceeds the limit
// puts the decoder into a failed state for good.
class IpcFrameDecoder {
public:
    explicit IpcFrameDecoder(std::size_t maxFrameSize) : maxFrameSize_(maxFrameSize) {}

    void append(std::string_view bytes);
    // The next complete body, if one is buffered. Nothing once failed.
    std::optional<std::string> next();

    bool failed() const { return failed_; }
    // The announced length that broke the limit (valid once failed).
    std::size_t oversizedLength() const { return oversizedLength_; }
    std::size_t maxFrameSize() const { return maxFrameSize_; }

private:
    std::size_t maxFrameSize_;
    std::string buffer_;
    std::size_t offset_ = 0;
    bool failed_ = false;
    std::size_t oversizedLength_ = 0;
};

} // namespace platform
