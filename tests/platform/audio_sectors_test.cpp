// Raw audio sectors of a disc image, as the offset and pressing searches
// read them.
#include "platform/cd/cd_audio.h"
#include "tests/fixtures/disc_image.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

namespace velunor::platform {
namespace {

// A toc sheet declares 50 sectors while its bin holds 40: libcdio reports a
// read of several sectors that runs past the bin's end as a success, with
// the missing sectors left as they were.
TEST(AudioSectorsTest, AnImageGivesItsSectorsAndNoneBeyondWhatItHolds) {
    test_support::TempDir dir;
    fixtures::DiscSpec spec;
    spec.tracks = {{30}, {20}};
    spec.format = fixtures::ImageFormat::Toc;
    spec.truncateToSectors = 40;
    const fixtures::DiscImage image = fixtures::writeDiscImage(dir / "short.toc", spec);
    const CdDevice device(OpticalDrive{OpticalKind::Image, image.sheet.string(), {}, {}, {}, {}});
    struct Case {
        std::int32_t lsn;
        std::uint32_t count;
        bool readable;
    };
    const Case cases[] = {
        {0, 40, true},  {29, 3, true},  {35, 10, false},
        {40, 1, false}, {-1, 2, false}, {5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " sectors from " << c.lsn);
        const auto bytes = device.readAudioSectors(c.lsn, c.count);
        ASSERT_EQ(bytes.has_value(), c.readable);
        if (bytes) {
            EXPECT_TRUE(*bytes == fixtures::readBinSectors(image, static_cast<std::uint32_t>(c.lsn),
                                                           c.count));
        }
    }
}

} // namespace
} // namespace velunor::platform
