// The carried images: their file formats as the program carries them, and
// what they show once decoded.
#include "app/images.h"
#include "base/startup_choices.h"
#include "platform/gui/gui.h"
#include "platform/gui/gui_application.h"
#include "platform/text/byte_order.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>

namespace velunor::app {

using base::kEnglishNoDiscImage;
using base::kGermanNoDiscImage;

namespace {

std::uint32_t read32(std::span<const unsigned char> bytes, std::size_t at) {
    return platform::readLittleEndian32(bytes.data() + at);
}

std::uint16_t read16(std::span<const unsigned char> bytes, std::size_t at) {
    return platform::readLittleEndian16(bytes.data() + at);
}

class ImagesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        platform::ensureGuiApplication();
    }
};

// Where the dark pixels of a no-disc picture lie.
struct InkBox {
    int left = 1 << 30;
    int top = 1 << 30;
    int right = -1;
    int bottom = -1;
    int count = 0;
};

TEST_F(ImagesTest, TheNoDiscPicturesAre24BitBitmapsOfWhiteWithOneDarkLineTopLeft) {
    for (const int image : {kGermanNoDiscImage, kEnglishNoDiscImage}) {
        SCOPED_TRACE(image);
        const std::span<const unsigned char> bytes = carriedImage(image);
        ASSERT_GT(bytes.size(), 54u);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        EXPECT_EQ(read32(bytes, 18), 630u);
        EXPECT_EQ(read32(bytes, 22), 400u);
        EXPECT_EQ(read16(bytes, 28), 24u);
        EXPECT_EQ(read32(bytes, 30), 0u) << "uncompressed";

        const std::size_t start = read32(bytes, 10);
        const std::size_t row = (630 * 3 + 3) / 4 * 4;
        ASSERT_EQ(bytes.size(), start + row * 400);
        InkBox ink;
        int otherColours = 0;
        for (int y = 0; y < 400; ++y) {
            const std::size_t line = start + row * static_cast<std::size_t>(399 - y);
            for (int x = 0; x < 630; ++x) {
                const unsigned char* pixel = &bytes[line + static_cast<std::size_t>(x) * 3];
                if (pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255)
                    continue;
                if (pixel[0] > 64 || pixel[1] > 64 || pixel[2] > 64) {
                    ++otherColours;
                    continue;
                }
                ++ink.count;
                ink.left = std::min(ink.left, x);
                ink.top = std::min(ink.top, y);
                ink.right = std::max(ink.right, x);
                ink.bottom = std::max(ink.bottom, y);
            }
        }
        EXPECT_EQ(otherColours, 0) << "white and dark text only";
        EXPECT_GT(ink.count, 500);
        EXPECT_LT(ink.left, 30);
        EXPECT_LT(ink.top, 30);
        EXPECT_LT(ink.bottom - ink.top, 30) << "one line";
        EXPECT_GT(ink.right - ink.left, 300) << "a whole sentence";
    }
    // The two languages differ only in their line.
    EXPECT_NE(carriedImage(kGermanNoDiscImage).size(), 0u);
    EXPECT_FALSE(std::equal(carriedImage(kGermanNoDiscImage).begin(),
                            carriedImage(kGermanNoDiscImage).end(),
                            carriedImage(kEnglishNoDiscImage).begin()));
}

TEST_F(ImagesTest, TheButtonIconsAre256ColourIconsWithATransparencyMask) {
    struct Case {
        int image;
        int width;
        int height;
    };
    for (const Case& c : {Case{kRefreshIcon, 21, 20}, Case{kSettingsIcon, 16, 16}}) {
        SCOPED_TRACE(c.image);
        const std::span<const unsigned char> bytes = carriedImage(c.image);
        ASSERT_GT(bytes.size(), 22u + 40u + 1024u);
        EXPECT_EQ(read16(bytes, 0), 0u);
        EXPECT_EQ(read16(bytes, 2), 1u) << "an icon";
        EXPECT_EQ(read16(bytes, 4), 1u) << "of one image";
        EXPECT_EQ(bytes[6], c.width);
        EXPECT_EQ(bytes[7], c.height);
        EXPECT_EQ(bytes[8], 0u) << "256 colours";
        EXPECT_EQ(read16(bytes, 12), 8u);
        const std::size_t header = read32(bytes, 18);
        EXPECT_EQ(read32(bytes, header + 4), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(read32(bytes, header + 8), static_cast<std::uint32_t>(c.height * 2))
            << "colour picture and mask";
        EXPECT_EQ(read16(bytes, header + 14), 8u);

        const std::size_t colourRow = (static_cast<std::size_t>(c.width) + 3) / 4 * 4;
        const std::size_t maskRow = ((static_cast<std::size_t>(c.width) + 7) / 8 + 3) / 4 * 4;
        const std::size_t mask =
            header + 40 + 1024 + colourRow * static_cast<std::size_t>(c.height);
        ASSERT_EQ(bytes.size(), mask + maskRow * static_cast<std::size_t>(c.height));
        int transparent = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                if (bytes[mask + maskRow * static_cast<std::size_t>(y) +
                          static_cast<std::size_t>(x) / 8] &
                    (0x80 >> (x % 8)))
                    ++transparent;
            }
        }
        EXPECT_GT(transparent, c.width * c.height / 8) << "see-through round the picture";
        EXPECT_LT(transparent, c.width * c.height * 7 / 8);
    }
    EXPECT_TRUE(carriedImage(4).empty());
}

TEST_F(ImagesTest, DecodingMakesNumberedImagesOfTheirSizes) {
    decodeButtonIcons();
    EXPECT_EQ(platform::gui::imageSize(kRefreshIcon), (platform::gui::ImageSize{21, 20}));
    EXPECT_EQ(platform::gui::imageSize(kSettingsIcon), (platform::gui::ImageSize{16, 16}));
    EXPECT_FALSE(platform::gui::imageExists(kGermanNoDiscImage));
    EXPECT_FALSE(platform::gui::imageExists(kEnglishNoDiscImage));

    decodeNoDiscImage(kEnglishNoDiscImage);
    EXPECT_EQ(platform::gui::imageSize(kEnglishNoDiscImage), (platform::gui::ImageSize{630, 400}));
    EXPECT_FALSE(platform::gui::imageExists(kGermanNoDiscImage)) << "only the language's picture";
}

} // namespace
} // namespace velunor::app
