#include "platform/text/URLComponents.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// URLs the program is opened with come from any other program: any bytes must give a
// result, never a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto components = platform::URLComponents::parse(text)) {
        (void)components->host();
        if (const auto& items = components->queryItems()) {
            for (const auto& item : *items) (void)item.value;
        }
    }
    (void)platform::URLComponents::withoutQuery(text);
    return 0;
}
