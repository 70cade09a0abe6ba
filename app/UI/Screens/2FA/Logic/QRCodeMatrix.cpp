#include "UI/Screens/2FA/Logic/QRCodeMatrix.h"

#include <qrencode.h>

#include <memory>

namespace velmora {

std::optional<QRCodeMatrix> makeQRCodeMatrix(const std::string& text) {
    for (unsigned char c : text) {
        // ASCII only, as the image is meant for a URI; a NUL would end the text early.
        if (c == 0 || c > 0x7F) return std::nullopt;
    }
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) return std::nullopt;
    QRCodeMatrix matrix;
    const int width = code->width;
    matrix.size = width + 2 * QRCodeMatrix::quietZone;
    matrix.dark.assign(static_cast<std::size_t>(matrix.size) * matrix.size, false);
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            bool isDark = code->data[y * width + x] & 1;
            matrix.dark[static_cast<std::size_t>(y + QRCodeMatrix::quietZone) * matrix.size + x + QRCodeMatrix::quietZone] = isDark;
        }
    }
    return matrix;
}

} // namespace velmora
