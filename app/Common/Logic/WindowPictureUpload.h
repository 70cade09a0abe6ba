#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// How a picture of a window (32-bit 0xAARRGGBB words, in this machine's byte order, one
// row after another without padding) goes to the X server that keeps the window's pixels:
// only as it is, when the server's pixels for the window are such words too, and in bands
// of rows that each fit in one request.
class WindowPictureUpload {
public:
    struct ServerPixels {
        int depth = 0;         // the window's: 24, or 32 with alpha
        int bitsPerPixel = 0;  // the server's pixmap format for that depth
        bool leastSignificantByteFirst = true;  // the server's image byte order
        std::uint32_t redMask = 0;              // the window's visual
        std::uint32_t greenMask = 0;
        std::uint32_t blueMask = 0;
    };
    // Whether the picture's bytes are the server's pixels for the window unchanged.
    static bool takesPictureAsIs(const ServerPixels& server, bool hostLeastSignificantByteFirst);

    struct Band {
        int top = 0;
        int rows = 0;
    };
    // The image request's own bytes ahead of its pixels.
    static constexpr std::size_t requestHeaderBytes = 24;
    // Bands of rows from the top down, each one request of at most maxRequestBytes, the
    // fewest that do; none when not even one row fits or the picture is empty.
    static std::vector<Band> bands(int width, int height, std::size_t maxRequestBytes);
};

} // namespace velmora
