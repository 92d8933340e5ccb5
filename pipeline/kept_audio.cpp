/*
 * Keeps a run's extracted audio and held results in a folder under WorkDir. The constructor clears
 * and remakes the folder, keepRead links or copies each track's audio into it under a two-digit
 * name, readOf reads those files back, and hold and release move a result into the folder and
 * back. An empty folder_ means no folder could be made, and then each method does nothing or
 * reports failure. held_ maps each held track to where its result waits.
 */
#include "pipeline/kept_audio.h"

#include "base/formats.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace velunor::pipeline {

namespace {

namespace fs = std::filesystem;

// Pads to two digits: 7 gives "07", 12 stays "12", 100 stays "100".
std::string twoDigits(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", number);
    return text;
}

// A second name for the file, or a copy where the file system has no hard
// links; false when neither could be made.
bool keepAs(const fs::path& file, const fs::path& kept) {
    std::error_code error;
    // An existing target would make create_hard_link fail, so any earlier kept file goes first.
    fs::remove(kept, error);
    fs::create_hard_link(file, kept, error);
    if (!error)
        return true;
    if (fs::copy_file(file, kept, error) && !error)
        return true;
    // A failed copy may have left part of a file behind; it is removed so no half file passes for
    // kept audio.
    fs::remove(kept, error);
    return false;
}

} // namespace

KeptAudio::KeptAudio(fs::path workDir) : workDir_(std::move(workDir)) {
    // An empty workDir leaves folder_ empty, which switches every later call off.
    if (workDir_.empty())
        return;
    folder_ = workDir_ / base::kKeptAudioFolderName;
    std::error_code error;
    // A folder left by an earlier run is removed before a fresh one is made.
    fs::remove_all(folder_, error);
    if (!fs::create_directory(folder_, error) || error)
        folder_.clear();
}

KeptAudio::~KeptAudio() {
    if (folder_.empty())
        return;
    // Whatever is still here at the end is no file of the user's.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void KeptAudio::keepRead(int track) {
    if (folder_.empty())
        return;
    const std::string name = twoDigits(track);
    std::error_code ignored;
    // Every earlier kept file of this track goes first, so a track read again never keeps both a
    // whole file and a part.
    for (const char* suffix :
         {base::kKeptWholeSuffix, base::kKeptPartSuffix, base::kKeptHolesSuffix})
        fs::remove(folder_ / (name + suffix), ignored);
    const fs::path wav = workDir_ / base::kTrackWavName;
    if (fs::exists(wav, ignored)) {
        keepAs(wav, folder_ / (name + base::kKeptWholeSuffix));
        return;
    }
    const fs::path part = workDir_ / base::kTrackPartName;
    if (!fs::exists(part, ignored))
        return;
    // The audio without its holes would be taken for the disc's.
    if (!keepAs(workDir_ / base::kTrackHolesName, folder_ / (name + base::kKeptHolesSuffix)))
        return;
    // A part that cannot be kept takes its holes file with it, so holes never stand alone.
    if (!keepAs(part, folder_ / (name + base::kKeptPartSuffix)))
        fs::remove(folder_ / (name + base::kKeptHolesSuffix), ignored);
}

std::optional<KeptAudio::Read> KeptAudio::readOf(int track) const {
    if (folder_.empty())
        return std::nullopt;
    const std::string name = twoDigits(track);
    std::error_code ignored;
    if (const fs::path whole = folder_ / (name + base::kKeptWholeSuffix);
        fs::exists(whole, ignored))
        return Read{whole, {}};
    const fs::path part = folder_ / (name + base::kKeptPartSuffix);
    if (!fs::exists(part, ignored))
        return std::nullopt;
    // The holes file holds pairs of first sample and count: "0 10 600 20" gives two holes.
    Read read{part, {}};
    std::ifstream holes(folder_ / (name + base::kKeptHolesSuffix));
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    while (holes >> first >> count)
        read.holes.emplace_back(first, count);
    // Holes that cannot be read back are no holes to trust.
    if (!holes.eof() || read.holes.empty())
        return std::nullopt;
    return read;
}

bool KeptAudio::hold(int track, const fs::path& result) {
    if (folder_.empty())
        return false;
    std::error_code error;
    // A track without a result file still records an empty entry and returns true, so a later
    // release gives false and moves nothing.
    if (!fs::exists(result, error)) {
        held_[track].clear();
        return true;
    }
    // The held name keeps the result's extension: track 3's .mp3 becomes "03" + infix + ".mp3".
    const fs::path held =
        folder_ / (twoDigits(track) + base::kKeptHeldInfix + result.extension().string());
    fs::rename(result, held, error);
    if (error)
        return false;
    held_[track] = held;
    return true;
}

bool KeptAudio::release(int track, const fs::path& result) {
    const auto it = held_.find(track);
    if (it == held_.end() || it->second.empty())
        return false;
    std::error_code error;
    fs::rename(it->second, result, error);
    if (error)
        return false;
    // The entry goes only after the rename succeeded, so a failed move can be tried again.
    held_.erase(it);
    return true;
}

} // namespace velunor::pipeline
