#include "Common/Logic/WindowPictureUpload.h"

#include <algorithm>

namespace velmora {

bool WindowPictureUpload::takesPictureAsIs(const ServerPixels& server, bool hostLeastSignificantByteFirst) {
    // Depth 24 ignores the top byte; depth 32 reads it as alpha, which a window's picture
    // has opaque.
    return (server.depth == 24 || server.depth == 32) && server.bitsPerPixel == 32 &&
           server.leastSignificantByteFirst == hostLeastSignificantByteFirst && server.redMask == 0xff0000u &&
           server.greenMask == 0x00ff00u && server.blueMask == 0x0000ffu;
}

std::vector<WindowPictureUpload::Band> WindowPictureUpload::bands(int width, int height, std::size_t maxRequestBytes) {
    std::vector<Band> result;
    if (width <= 0 || height <= 0 || maxRequestBytes <= requestHeaderBytes) return result;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::size_t rowsPerBand = (maxRequestBytes - requestHeaderBytes) / rowBytes;
    if (rowsPerBand == 0) return result;
    for (int top = 0; top < height;) {
        const int rows = static_cast<int>(std::min<std::size_t>(rowsPerBand, static_cast<std::size_t>(height - top)));
        result.push_back({top, rows});
        top += rows;
    }
    return result;
}

} // namespace velmora
