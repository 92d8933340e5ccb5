// Every text the program shows, in German and English. The strings are
// single-byte Latin-1; the GUI layer turns them into display strings with
// QString::fromLatin1, so "ausgewählten" keeps its ä. Leading and trailing
// blanks belong to the strings.
#ifndef VELUNOR_BASE_TEXTS_H
#define VELUNOR_BASE_TEXTS_H

#include <array>
#include <string>
#include <string_view>

namespace velunor::base {

// UiLanguage values.
inline constexpr int kGerman = 1;
inline constexpr int kEnglish = 2;

enum class TextId {
    MainWindowTitle,
    DriveLabel,
    FormatLabel,
    BitRateLabel,
    StartButton,
    DriveTip,
    StartTip,
    FormatTip,
    BitRateTip,
    RefreshTip,
    SettingsTip,
    SettingsTitle,
    SettingsOkButton,
    ProgressTitleVerb,
    ProgressFrame,
    ErrorCaption,
    NoDriveMessage,
    FolderPrompt,
    // Names a screen reader speaks for controls that carry no text of their
    // own, and the type text of a track entry where the desktop knows none.
    TrackListName,
    NoDiscPictureName,
    UnitBoxName,
    CdAudioTrackType,
};

// The string of `id` for `uiLanguage`: 1 gives German, any other value
// English.
const char* text(TextId id, int uiLanguage);

// Items of the bit-rate box (control 10), the same in both languages. The
// format box's items are the box texts of base/formats.h.
inline constexpr std::array<const char*, 9> kBitRateItems = {"64",  "96",  "128", "160", "192",
                                                             "224", "256", "288", "320"};

// "Extrahiere...Track03.cda > MP3": `formatName` is WAV, MP3, AAC or MPC;
// the track number has at least two digits.
std::string progressTitle(int uiLanguage, int trackNumber, std::string_view formatName);

// The message for Start without an audio CD in `driveRoot` (such as D:\):
// German puts the root mid-sentence, English at the very end.
std::string noAudioCdMessage(int uiLanguage, std::string_view driveRoot);

} // namespace velunor::base

#endif
