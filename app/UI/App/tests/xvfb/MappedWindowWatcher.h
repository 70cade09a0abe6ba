#pragma once

// What a window shows the instant the X server maps it, before its program could paint:
// the watcher hears every top-level mapping on the display and, holding the server so that
// nobody draws meanwhile, reads the new window's pixels. A window mapped without content
// of its own shows whatever the screen held there.

#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct xcb_connection_t;

namespace velmora::xvfb {

class MappedWindowWatcher {
public:
    struct Frame {
        std::uint32_t window = 0;
        int x = 0;  // where it was mapped, on the screen (no window manager runs here)
        int y = 0;
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row after row
        std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
    };

    // Connects to the display and listens from now on; throws when it cannot.
    explicit MappedWindowWatcher(const std::string& display);
    ~MappedWindowWatcher();
    MappedWindowWatcher(const MappedWindowWatcher&) = delete;
    MappedWindowWatcher& operator=(const MappedWindowWatcher&) = delete;

    // The next top-level window mapped under this name, as it was at its mapping; none when
    // none came within the limit. Windows of other names pass by.
    std::optional<Frame> nextMapped(const std::string& name, std::chrono::milliseconds limit);

    // The frame as a binary PPM file, for a failure's report.
    static void writePicture(const Frame& frame, const std::string& path);

private:
    std::string nameOf(std::uint32_t window) const;
    std::optional<Frame> read(std::uint32_t window) const;

    xcb_connection_t* connection_ = nullptr;
    // Each window's place as the server last told it.
    std::map<std::uint32_t, std::pair<int, int>> places_;
};

} // namespace velmora::xvfb
