// Velunor: rips the tracks of an audio CD into WAV, MP3, AAC or MPC files.
// The program takes no arguments and keeps no settings.
#include "app/app.h"
#include "app/main_window.h"
#include "pipeline/job_driver.h"

int main() {
    velunor::pipeline::JobDriver driver;
    velunor::app::App app(velunor::app::guiStartupHooks(
        [&driver](velunor::app::App& program, velunor::app::MainWindowState& window) {
            return driver.StartRip(program, window);
        }));
    return app.run();
}
