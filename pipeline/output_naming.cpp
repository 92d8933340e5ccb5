/*
 * Turns a CD entry's name into a track number, formats that number, and moves a finished file to
 * the first free name in an output folder. moveToOutputName only builds the "Track" stem and hands
 * the work to moveToFreeName. moveToFreeName tests each candidate with platform::entryExists
 * before a move that never replaces, and counts the names found taken only at the move.
 */
#include "pipeline/output_naming.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velunor::pipeline {
namespace {

// Names found taken only at the move, after the test said they were free,
// are rare (another program, a name cached as free); each costs a copy
// across file systems. A file system that calls every name taken would keep
// the run here for ever: after this many the track just has no file.
constexpr int kMostNamesTakenAtTheMove = 100;

} // namespace

// "TRACK02.CDA" gives 2. "Track.cda" fails the length test, "track2a.cda" leaves characters
// unparsed, and "track00.cda" is below 1. Each of these gives row + 1.
int trackOfRow(std::string_view entryName, int row) {
    constexpr std::string_view prefix = "track";
    constexpr std::string_view suffix = ".cda";
    auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    auto startsWith = [&](std::string_view text, std::string_view start) {
        // Only the entry's characters are lowered; the patterns are already lowercase.
        return text.size() >= start.size() &&
               std::equal(start.begin(), start.end(), text.begin(),
                          [&](char a, char b) { return a == lower(b); });
    };
    const int fallback = row + 1;
    if (entryName.size() <= prefix.size() + suffix.size() || !startsWith(entryName, prefix) ||
        !startsWith(entryName.substr(entryName.size() - suffix.size()), suffix))
        return fallback;
    const std::string_view digits =
        entryName.substr(prefix.size(), entryName.size() - prefix.size() - suffix.size());
    int track = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), track);
    if (error != std::errc() || end != digits.data() + digits.size() || track < 1)
        return fallback;
    return track;
}

std::string trackNumberText(int track) {
    const std::string number = std::to_string(track);
    // Only a single digit gains a leading zero.
    return number.size() == 1 ? "0" + number : number;
}

std::optional<std::filesystem::path> moveToOutputName(const std::filesystem::path& from,
                                                      const std::filesystem::path& folder,
                                                      std::string_view trackNumberText,
                                                      std::string_view outputExtension,
                                                      const platform::MoveCalls& calls) {
    return moveToFreeName(from, folder, "Track" + std::string(trackNumberText), outputExtension,
                          calls);
}

std::optional<std::filesystem::path> moveToFreeName(const std::filesystem::path& from,
                                                    const std::filesystem::path& folder,
                                                    std::string_view stemText,
                                                    std::string_view extensionText,
                                                    const platform::MoveCalls& calls) {
    const std::string stem(stemText);
    const std::string extension(extensionText);
    std::filesystem::path name = folder / (stem + extension);
    int takenAtTheMove = 0;
    // The first try is the plain name, and each later pass tries stem[k] with k counting up from
    // 1. A name that already exists is skipped without a move and does not count toward the limit.
    for (long k = 1;; ++k) {
        if (!platform::entryExists(name)) {
            const platform::MoveResult result = platform::moveFileNoReplace(from, name, calls);
            if (result == platform::MoveResult::Moved)
                return name;
            // Failed ends the search at once with `from` still in place. Any other result except
            // Moved counts as a name taken at the move, and the hundredth such result gives
            // nullopt.
            if (result == platform::MoveResult::Failed ||
                ++takenAtTheMove == kMostNamesTakenAtTheMove)
                return std::nullopt;
        }
        name = folder / (stem + "[" + std::to_string(k) + "]" + extension);
    }
}

} // namespace velunor::pipeline
