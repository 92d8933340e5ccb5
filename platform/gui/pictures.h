// Pictures that come from outside (a cover from the Cover Art Archive),
// checked before anything keeps them: that they decode whole, and within a
// size. A header may claim any size and a file may be cut short; neither
// goes into a file of ours.
//
// Any thread: nothing here touches a window. Needs the process's
// QCoreApplication for Qt's image plugins (the GUI layer makes it).
#ifndef VELUNOR_PLATFORM_GUI_PICTURES_H
#define VELUNOR_PLATFORM_GUI_PICTURES_H

#include <cstdint>
#include <span>

namespace velunor::platform {

// True when `bytes` are one JPEG or PNG picture that decodes whole, to no
// more than `maxWidth` x `maxHeight` pixels. The size is read from the
// header first, so that a picture that claims too much is never decoded.
bool isWholePicture(std::span<const std::uint8_t> bytes, int maxWidth, int maxHeight);

} // namespace velunor::platform

#endif
