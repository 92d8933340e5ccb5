// The `Payload`: the seven programs that Velunor carries inside itself and
// writes into `WorkDir` at start-up, where the rip pipeline runs them.
#ifndef VELUNOR_APP_PAYLOAD_H
#define VELUNOR_APP_PAYLOAD_H

#include <array>
#include <filesystem>
#include <span>
#include <string_view>

namespace velunor::app {

struct PayloadFile {
    std::string_view name; // file name in WorkDir
    std::span<const unsigned char> bytes;
};

// The payload in the order it is written: akrip32.exe, akrip32.dll,
// lame.exe, mppenc.exe, faac.exe, flac.exe, opusenc.exe. The bytes are those of the files the build
// embedded.
const std::array<PayloadFile, 7>& Payload();

// Writes every payload file whole into `workDir`, in table order, each with
// mode 0700, replacing files of the same name. Main thread, at start-up. A
// file that cannot be written is left as it is and the rest are written all
// the same; nothing is reported. An empty `workDir` (it could not be made)
// writes nothing.
void writePayload(const std::filesystem::path& workDir);

} // namespace velunor::app

#endif
