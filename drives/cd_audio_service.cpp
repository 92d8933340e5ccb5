#include "drives/cd_audio_service.h"

namespace velunor::drives {
namespace {

int wholeSeconds(const platform::Msf& position) {
    return position.minutes * 60 + position.seconds;
}

} // namespace

CdAudioService::CdAudioService(platform::OpticalDriveSources sources)
    : sources_(std::move(sources)) {}

int CdAudioService::OpenAllDrives() {
    openedSources_ = sources_ ? *sources_ : platform::systemOpticalDriveSources();
    openedSources_.letters.reset();
    letters_ = platform::firstLetters(platform::listOpticalDrives(openedSources_));
    openedSources_.letters = letters_.letters;
    return fillTable();
}

int CdAudioService::RescanDrives() {
    if (!openedSources_.letters)
        return OpenAllDrives();
    letters_ = platform::rescanLetters(letters_, platform::listOpticalDrives(openedSources_));
    openedSources_.letters = letters_.letters;
    return fillTable();
}

std::vector<std::string> CdAudioService::DrivePaths() const {
    std::vector<std::string> paths;
    for (const Entry& entry : table_)
        paths.push_back(entry.device.drive().path);
    return paths;
}

int CdAudioService::fillTable() {
    table_.clear();
    selection_.reset();
    for (const platform::LogicalDrive& drive : platform::listLogicalDrives(openedSources_)) {
        // Drives beyond the tenth are not offered: a discovery index is one
        // digit.
        if (table_.size() == kMaxDrives)
            break;
        if (auto device = platform::openCdDevice(drive))
            table_.push_back(Entry{std::move(*device), drive.root});
    }
    return static_cast<int>(table_.size());
}

void CdAudioService::SelectDrive(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < table_.size())
        selection_ = static_cast<std::size_t>(index);
}

const CdAudioService::Entry* CdAudioService::selected() const {
    return selection_ ? &table_[*selection_] : nullptr;
}

std::optional<platform::CdDevice> CdAudioService::SelectedDevice() const {
    const Entry* entry = selected();
    return entry ? std::optional<platform::CdDevice>(entry->device) : std::nullopt;
}

std::string CdAudioService::SelectedRoot() const {
    const Entry* entry = selected();
    return entry ? entry->root : std::string();
}

int CdAudioService::TrackCount() const {
    const Entry* entry = selected();
    if (!entry)
        return 0;
    const auto toc = entry->device.readToc();
    return toc ? static_cast<int>(toc->tracks.size()) : 0;
}

int CdAudioService::TrackSeconds(int track) const {
    const Entry* entry = selected();
    if (!entry)
        return 0;
    // One reading of the table of contents serves every position, so that
    // they all come from the same disc.
    const auto toc = entry->device.readToc();
    if (!toc)
        return 0;
    int start = 0;
    if (track > 1) {
        const auto position = toc->trackPosition(track);
        if (!position)
            return 0;
        start = wholeSeconds(*position);
    }
    int end = 0;
    if (track == static_cast<int>(toc->tracks.size())) {
        end = wholeSeconds(toc->length());
    } else {
        const auto next = toc->trackPosition(track + 1);
        if (!next)
            return 0;
        end = wholeSeconds(*next);
    }
    return end - start;
}

std::optional<platform::DiscFacts> CdAudioService::ReadDiscFacts() const {
    const Entry* entry = selected();
    return entry ? entry->device.readDiscFacts() : std::nullopt;
}

void CdAudioService::StopDrive() const {
    if (const Entry* entry = selected())
        entry->device.stopAudio();
}

} // namespace velunor::drives
