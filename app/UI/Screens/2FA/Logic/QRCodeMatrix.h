#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The modules of a QR code, with the standard quiet zone of four light modules around.
struct QRCodeMatrix {
    static constexpr int quietZone = 4;

    int size = 0;  // modules per side, quiet zone included
    std::vector<bool> dark;  // row by row

    bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y) * size + x]; }
};

// The QR code of an ASCII text (libqrencode, 8-bit mode, error correction level M); none
// for a text with any other byte, or when the text does not fit a QR code.
std::optional<QRCodeMatrix> makeQRCodeMatrix(const std::string& text);

} // namespace velmora
