// The program's message box: modal, with the critical icon and a single OK
// button, owned by no window. The header stays free of Qt so that the logic
// can call it.
#ifndef VELUNOR_PLATFORM_GUI_MESSAGE_BOX_H
#define VELUNOR_PLATFORM_GUI_MESSAGE_BOX_H

#include <string_view>

namespace velunor::platform {

// Shows the box and returns when the user has pressed OK or closed it.
// `caption` and `text` are single-byte Latin-1, as the text table holds
// them. Main thread only; creates the QApplication if there is none yet.
void showErrorMessage(std::string_view caption, std::string_view text);

} // namespace velunor::platform

#endif
