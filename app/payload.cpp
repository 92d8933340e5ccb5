#include "app/payload.h"

#include "platform/os/files.h"

#include <cstddef>

// The bytes come from payload_data.s, which the build generates from the
// programs themselves (cmake/EmbedPayload.cmake).
extern "C" {
extern const unsigned char velunor_payload_akrip32_exe[];
extern const unsigned long long velunor_payload_akrip32_exe_size;
extern const unsigned char velunor_payload_akrip32_dll[];
extern const unsigned long long velunor_payload_akrip32_dll_size;
extern const unsigned char velunor_payload_lame_exe[];
extern const unsigned long long velunor_payload_lame_exe_size;
extern const unsigned char velunor_payload_mppenc_exe[];
extern const unsigned long long velunor_payload_mppenc_exe_size;
extern const unsigned char velunor_payload_faac_exe[];
extern const unsigned long long velunor_payload_faac_exe_size;
extern const unsigned char velunor_payload_flac_exe[];
extern const unsigned long long velunor_payload_flac_exe_size;
extern const unsigned char velunor_payload_opusenc_exe[];
extern const unsigned long long velunor_payload_opusenc_exe_size;
}

namespace velunor::app {
namespace {

std::span<const unsigned char> embedded(const unsigned char* bytes, unsigned long long size) {
    return {bytes, static_cast<std::size_t>(size)};
}

} // namespace

const std::array<PayloadFile, 7>& Payload() {
    static const std::array<PayloadFile, 7> files = {{
        {"akrip32.exe", embedded(velunor_payload_akrip32_exe, velunor_payload_akrip32_exe_size)},
        {"akrip32.dll", embedded(velunor_payload_akrip32_dll, velunor_payload_akrip32_dll_size)},
        {"lame.exe", embedded(velunor_payload_lame_exe, velunor_payload_lame_exe_size)},
        {"mppenc.exe", embedded(velunor_payload_mppenc_exe, velunor_payload_mppenc_exe_size)},
        {"faac.exe", embedded(velunor_payload_faac_exe, velunor_payload_faac_exe_size)},
        {"flac.exe", embedded(velunor_payload_flac_exe, velunor_payload_flac_exe_size)},
        {"opusenc.exe", embedded(velunor_payload_opusenc_exe, velunor_payload_opusenc_exe_size)},
    }};
    return files;
}

void writePayload(const std::filesystem::path& workDir) {
    // Without a WorkDir the names would land in the current directory.
    if (workDir.empty())
        return;
    for (const PayloadFile& file : Payload()) {
        // A file that cannot be written stays missing; the job that needs it
        // later produces no output, which is all the user sees of it.
        platform::writeWholeFile(workDir / file.name, file.bytes,
                                 std::filesystem::perms::owner_all);
    }
}

} // namespace velunor::app
