#include "app/images.h"

#include "base/startup_choices.h"
#include "platform/gui/gui.h"

#include <cstdint>

// The bytes, embedded by the build (see app/CMakeLists.txt).
extern "C" {
extern const unsigned char velunor_image_0[];
extern const unsigned long long velunor_image_0_size;
extern const unsigned char velunor_image_1[];
extern const unsigned long long velunor_image_1_size;
extern const unsigned char velunor_image_2[];
extern const unsigned long long velunor_image_2_size;
extern const unsigned char velunor_image_3[];
extern const unsigned long long velunor_image_3_size;
}

namespace velunor::app {
namespace {

void decode(int image) {
    const std::span<const unsigned char> bytes = carriedImage(image);
    // A picture that does not decode stays blank; nothing is reported.
    [[maybe_unused]] const bool decoded = platform::gui::decodeImage(
        image, std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

} // namespace

std::span<const unsigned char> carriedImage(int image) {
    switch (image) {
    case base::kGermanNoDiscImage:
        return {velunor_image_0, static_cast<std::size_t>(velunor_image_0_size)};
    case kRefreshIcon:
        return {velunor_image_1, static_cast<std::size_t>(velunor_image_1_size)};
    case kSettingsIcon:
        return {velunor_image_2, static_cast<std::size_t>(velunor_image_2_size)};
    case base::kEnglishNoDiscImage:
        return {velunor_image_3, static_cast<std::size_t>(velunor_image_3_size)};
    default:
        return {};
    }
}

void decodeButtonIcons() {
    decode(kRefreshIcon);
    decode(kSettingsIcon);
}

void decodeNoDiscImage(int image) {
    decode(image);
}

} // namespace velunor::app
