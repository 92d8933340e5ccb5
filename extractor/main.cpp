// akrip32.exe: writes one audio track of a CD unit to track.wav.
// Usage: akrip32.exe UNIT TRACK (both 0-based). The exit status is always 0;
// the caller learns of success only through track.wav.
#include "extractor/command_line.h"
#include "extractor/track_extractor.h"

#include <cstdio>

int main(int argc, char** argv) {
    try {
        velunor::extractor::runExtractor(velunor::extractor::rebuildCommandLine(argc, argv),
                                         stdout);
    } catch (...) {
        // Nothing to tell: the missing or short track.wav says it.
    }
    return 0;
}
