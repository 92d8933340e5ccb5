#include "base/texts.h"

#include <cstdio>

namespace velunor::base {
namespace {

struct TextPair {
    TextId id;
    const char* german;
    const char* english;
};

// One row per text; \xE4 is the Latin-1 ä.
constexpr TextPair kTexts[] = {
    {TextId::MainWindowTitle, " Velunor v1.1", " Velunor v1.1"},
    {TextId::DriveLabel, "Laufwerk", "Drive"},
    {TextId::FormatLabel, "Format", "Format"},
    {TextId::BitRateLabel, "Bitrate", "Bitrate"},
    {TextId::StartButton, "Start", "Start"},
    {TextId::DriveTip, "Laufwerk", "Drive"},
    {TextId::StartTip, "Start", "Start"},
    {TextId::FormatTip, "Format", "Format"},
    {TextId::BitRateTip, "Bitrate", "Bitrate"},
    {TextId::RefreshTip, "Aktualisieren", "Refresh"},
    {TextId::SettingsTip, "Einstellungen", "Settings"},
    {TextId::SettingsTitle, "Einstellungen", "Settings"},
    {TextId::SettingsOkButton, "OK", "OK"},
    {TextId::ProgressTitleVerb, "Extrahiere", "Extracting"},
    {TextId::ProgressFrame, "Fortschritt", "Progress"},
    {TextId::ErrorCaption, "Fehler!", "Error!"},
    {TextId::NoDriveMessage, "Konnte keine CD/DVD-Laufwerke erkennen.",
     "Can not find any CD/DVD-drives."},
    {TextId::FolderPrompt, "W\xE4hlen Sie einen Ordner zum Speichern der Dateien aus.",
     "Choose the output directory."},
    {TextId::TrackListName, "Titel", "Tracks"},
    // What the no-disc picture says in its pixels.
    {TextId::NoDiscPictureName, "Es befindet sich keine Audio-CD im Laufwerk",
     "Could not find an inserted Audio-CD"},
    {TextId::UnitBoxName, "CD-Einheit", "CD unit"},
    {TextId::CdAudioTrackType, "CD-Audiotitel", "CD audio track"},
};

} // namespace

const char* text(TextId id, int uiLanguage) {
    for (const auto& row : kTexts) {
        if (row.id == id)
            return uiLanguage == kGerman ? row.german : row.english;
    }
    return "";
}

std::string progressTitle(int uiLanguage, int trackNumber, std::string_view formatName) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", trackNumber);
    std::string title = text(TextId::ProgressTitleVerb, uiLanguage);
    title += "...Track";
    title += number;
    title += ".cda > ";
    title += formatName;
    return title;
}

std::string noAudioCdMessage(int uiLanguage, std::string_view driveRoot) {
    if (uiLanguage == kGerman) {
        std::string message = "Es ist keine AudioCD im ausgew\xE4hlten Laufwerk ";
        message += driveRoot;
        message += " vorhanden.";
        return message;
    }
    std::string message = "There is no AudioCD in your selected drive ";
    message += driveRoot;
    return message;
}

} // namespace velunor::base
