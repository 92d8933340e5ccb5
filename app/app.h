// The program's life: start-up, the main window, shutdown.
#ifndef VELUNOR_APP_APP_H
#define VELUNOR_APP_APP_H

#include "app/app_state.h"
#include "drives/drive_state.h"

#include <functional>

namespace velunor::app {

class App;

// The steps of start-up and shutdown that the GUI layer carries out. An empty
// hook is skipped, so a test runs start-up without a display (it also sets
// drives().showErrorMessage, since discovery may show a message box).
struct StartupHooks {
    // Step 1: the GUI toolkit comes up.
    std::function<void()> initialiseToolkit;
    // Step 2: the icons of the Refresh and Settings buttons (images 1 and 2).
    std::function<void()> decodeButtonIcons;
    // Step 3: the no-disc picture of the chosen language (image 0 or 3).
    std::function<void(int image)> decodeNoDiscImage;
    // The main window and its event loop; returns when the user closes it.
    std::function<void(App&)> runMainWindow;
    // Shutdown: the toolkit lets go of its windows.
    std::function<void()> releaseToolkit;
};

// Owns every process-wide value of the shell. Main thread only.
class App {
  public:
    explicit App(StartupHooks hooks = {});

    // Start-up, the main window until it is closed, shutdown; the exit code.
    int run();

    // The start-up steps in their order: toolkit and process look-up,
    // button icons, language, look, WorkDir, payload, drive discovery. No
    // step's failure stops start-up.
    void startUp();

    // Deletes WorkDir with everything in it, without following symbolic
    // links; whatever cannot be deleted stays. Gives the exit code: 0, or
    // what setExitStatus asked for.
    int shutDown();

    // Makes the program end with `status` instead of 0; used when the main
    // window cannot be opened at all.
    void setExitStatus(int status) { exitStatus_ = status; }

    AppState& state() { return state_; }
    const AppState& state() const { return state_; }
    // The drives subsystem's values; discovery fills them at start-up.
    drives::DrivesState& drives() { return drives_; }

  private:
    StartupHooks hooks_;
    AppState state_;
    drives::DrivesState drives_;
    int exitStatus_ = 0;
};

} // namespace velunor::app

#endif
