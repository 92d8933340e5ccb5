// Velunor: rips the tracks of an audio CD into WAV, MP3, AAC or MPC files.
// The program takes no arguments and keeps no settings.
#include "app/app.h"
#include "app/main_window.h"

int main() {
    velunor::app::App app(velunor::app::guiStartupHooks());
    return app.run();
}
