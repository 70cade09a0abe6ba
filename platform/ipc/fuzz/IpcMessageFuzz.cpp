// Bytes from a local peer: the frame decoder and the message parser must take anything,
// up to the frame size a real connection accepts.
#include "platform/ipc/IpcConnection.h"
#include "platform/ipc/IpcFrameDecoder.h"
#include "platform/ipc/IpcMessage.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    platform::IpcFrameDecoder decoder(platform::IpcConnection::defaultMaxFrameSize);
    decoder.append(bytes.substr(0, size / 3));
    decoder.append(bytes.substr(size / 3));
    while (auto body = decoder.next()) {
        if (auto message = platform::IpcMessage::parse(*body)) (void)message->frame();
    }
    if (auto message = platform::IpcMessage::parse(bytes)) (void)message->frame();
    return 0;
}
