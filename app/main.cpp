// Velunor: rips the tracks of an audio CD into WAV, MP3, AAC or MPC files.
// The program takes no arguments and keeps no settings.
#include "app/app.h"

int main() {
    velunor::app::App app;
    return app.run();
}
