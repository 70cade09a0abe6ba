#pragma once

#include "ClientAPISDK/JSONDecoding.h"

#include <optional>
#include <type_traits>

namespace clientapi {

// Decodes response bodies: the raw bytes for Data, else JSON decoded into T with the
// SDK's date format. Anything that does not decode gives nothing, silently.
class DataDecoder {
public:
    DataDecoder() = delete;

    template <typename T>
    static std::optional<T> decode(const std::optional<Data>& data) {
        if (!data) return std::nullopt;
        if constexpr (std::is_same_v<T, Data>) {
            return *data;
        } else {
            return decodeJSON<T>(*data);
        }
    }
};

} // namespace clientapi
