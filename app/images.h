// The four images the program carries, addressed by number: the no-disc
// pictures 0 (German) and 3 (English), and the icons of the Refresh (1) and
// Settings (2) buttons. tools/make_images.cpp draws them at build time; they
// are decoded in memory and never written to disk.
#ifndef VELUNOR_APP_IMAGES_H
#define VELUNOR_APP_IMAGES_H

#include <span>

namespace velunor::app {

inline constexpr int kRefreshIcon = 1;
inline constexpr int kSettingsIcon = 2;
// The no-disc pictures are base::kGermanNoDiscImage and
// base::kEnglishNoDiscImage of base/startup_choices.h.

// The carried bytes of image `image`: a Windows bitmap (24 bits per pixel)
// for the pictures, a Windows icon (256 colours, with a transparency mask)
// for the icons. Empty for any other number.
std::span<const unsigned char> carriedImage(int image);

// Decode into the GUI layer under their numbers, on the main thread after
// the toolkit is up. A failure leaves the image out: its button or picture
// shows blank.
void decodeButtonIcons();
void decodeNoDiscImage(int image);

} // namespace velunor::app

#endif
