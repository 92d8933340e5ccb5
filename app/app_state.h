// The application shell's process-wide values. Start-up fills them once; none
// changes afterwards. Owned by App and handed to the rest by reference.
#ifndef VELUNOR_APP_APP_STATE_H
#define VELUNOR_APP_APP_STATE_H

#include "base/startup_choices.h"
#include "base/texts.h"
#include "platform/os/process_lookup.h"

#include <filesystem>
#include <string>

namespace velunor::app {

struct AppState {
    int UiLanguage = base::kEnglish;
    int LookMode = base::kStandardLook;
    // The run's private working directory, absolute, without a trailing
    // slash. Empty when it could not be made: then nothing may be written
    // "into" it, since an empty directory part would mean the current
    // directory.
    std::filesystem::path WorkDir;
    // The main program's copy of drive discovery's DriveList: each CD drive
    // root preceded by one blank, " D:\ E:\", or empty without drives.
    std::string DriveList;
    // The no-disc picture start-up decoded for the main window.
    int noDiscImage = base::kEnglishNoDiscImage;
    // Whether encoders can be found and ended by name (see
    // platform/os/process_lookup.h); start-up goes on either way.
    platform::ProcessLookupStatus processLookup = platform::ProcessLookupStatus::Unavailable;
};

} // namespace velunor::app

#endif
