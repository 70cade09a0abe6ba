#include "Common/Logic/WindowPictureUpload.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Pixels = WindowPictureUpload::ServerPixels;

TEST(WindowPictureUpload, TakesThePictureOnlyWhereTheServersPixelsAreItsWords) {
    const Pixels trueColour{24, 32, true, 0xff0000, 0x00ff00, 0x0000ff};
    struct Case {
        const char* name;
        Pixels server;
        bool hostLeastSignificantByteFirst;
        bool expected;
    };
    const Case cases[] = {
        {"true colour, 32 bits a pixel", trueColour, true, true},
        {"with alpha", {32, 32, true, 0xff0000, 0x00ff00, 0x0000ff}, true, true},
        {"both big-endian", {24, 32, false, 0xff0000, 0x00ff00, 0x0000ff}, false, true},
        {"the server's bytes the other way round", trueColour, false, false},
        {"24 bits a pixel, packed", {24, 24, true, 0xff0000, 0x00ff00, 0x0000ff}, true, false},
        {"16-bit colour", {16, 16, true, 0xf800, 0x07e0, 0x001f}, true, false},
        {"blue and red swapped", {24, 32, true, 0x0000ff, 0x00ff00, 0xff0000}, true, false},
        {"a colour map", {8, 8, true, 0, 0, 0}, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowPictureUpload::takesPictureAsIs(c.server, c.hostLeastSignificantByteFirst), c.expected) << c.name;
    }
}

TEST(WindowPictureUpload, BandsCoverThePictureEachInOneRequest) {
    struct Case {
        const char* name;
        int width;
        int height;
        std::size_t maxRequestBytes;
        std::size_t expectedBands;
    };
    constexpr std::size_t header = WindowPictureUpload::requestHeaderBytes;
    const Case cases[] = {
        // The core protocol's limit without big requests: 65535 words.
        {"the onboarding window, core limit", 770, 410, 65535u * 4, 5},
        {"the same with big requests", 770, 410, 4194303u * 4, 1},
        {"exactly one row a request", 100, 3, header + 400, 3},
        {"one byte short of two rows", 100, 4, header + 799, 4},
        {"exactly two rows a request", 100, 4, header + 800, 2},
        {"one row", 10, 1, 1u << 20, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bands = WindowPictureUpload::bands(c.width, c.height, c.maxRequestBytes);
        EXPECT_EQ(bands.size(), c.expectedBands);
        int next = 0;
        for (const auto& band : bands) {
            EXPECT_EQ(band.top, next) << "a gap or an overlap";
            EXPECT_GT(band.rows, 0);
            EXPECT_LE(header + static_cast<std::size_t>(band.rows) * static_cast<std::size_t>(c.width) * 4,
                      c.maxRequestBytes);
            next = band.top + band.rows;
        }
        EXPECT_EQ(next, c.height);
    }
}

TEST(WindowPictureUpload, NoBandsWhereNotOneRowFitsOrThereIsNoPicture) {
    constexpr std::size_t header = WindowPictureUpload::requestHeaderBytes;
    EXPECT_TRUE(WindowPictureUpload::bands(100, 4, header + 399).empty());
    EXPECT_TRUE(WindowPictureUpload::bands(100, 4, header).empty());
    EXPECT_TRUE(WindowPictureUpload::bands(100, 4, 0).empty());
    EXPECT_TRUE(WindowPictureUpload::bands(0, 4, 1u << 20).empty());
    EXPECT_TRUE(WindowPictureUpload::bands(100, 0, 1u << 20).empty());
}

} // namespace
} // namespace velmora
