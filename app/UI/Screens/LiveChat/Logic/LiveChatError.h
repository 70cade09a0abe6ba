#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

enum class LiveChatError { invalidJSON, invalidURL };

// The support chat's own failures.
class LiveChatException : public std::runtime_error {
public:
    explicit LiveChatException(LiveChatError error)
        : std::runtime_error(error == LiveChatError::invalidJSON ? "The chat configuration is not valid"
                                                                 : "The chat address is not valid"),
          error(error) {}
    const LiveChatError error;
};

} // namespace velmora
