/*
 * Cuts a byte stream into message bodies, each preceded by a four-byte big-endian length. append()
 * adds received bytes, and next() is called until it yields nothing. A length above maxFrameSize_
 * sets failed_, after which neither does anything more.
 */
#include "platform/ipc/IpcFrameDecoder.h"

#include <cstdint>

namespace platform {

void IpcFrameDecoder::append(std::string_view bytes) {
    if (failed_) return;
    // Consumed bytes are dropped once they fill half the buffer, so a run of small frames does not
    // move the rest each time.
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<std::string> IpcFrameDecoder::next() {
    if (failed_ || buffer_.size() - offset_ < 4) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[offset_ + i])); };
    std::size_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    if (length > maxFrameSize_) {
        failed_ = true;
        oversizedLength_ = length;
        buffer_.clear();
        offset_ = 0;
        return std::nullopt;
    }
    // offset_ stays at the header, so a later call reads the length again.
    if (buffer_.size() - offset_ - 4 < length) return std::nullopt;
    std::string body = buffer_.substr(offset_ + 4, length);
    offset_ += 4 + length;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return body;
}

} // namespace platform
