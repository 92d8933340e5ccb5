// Velunor.log read back by its structure, as a script would read it: a
// title line, the run's lines ("Key: value"), then one block per track
// ("Track NN" and its indented "  Key: value" lines), blocks apart by one
// blank line. A report that anything from outside has bent out of that
// shape reads as nothing.
#ifndef VELUNOR_TESTS_PIPELINE_REPORT_READING_H
#define VELUNOR_TESTS_PIPELINE_REPORT_READING_H

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velunor::pipeline {

struct ReadReport {
    std::map<std::string, std::string> run; // "Date", "Disc image", "MusicBrainz release", ...
    struct Track {
        int number = 0;
        std::map<std::string, std::string> lines; // "File", "AccurateRip", "CTDB", ...
    };
    std::vector<Track> tracks;
};

// nullopt, with the line that broke it in `fault`, when the report is not
// of that shape: a line of another form, a key it never writes, a key twice,
// a carriage return or a byte of a bidirectional control anywhere.
inline std::optional<ReadReport> readReport(const std::string& text, std::string* fault = nullptr) {
    static const std::set<std::string> kRunKeys = {"Date",
                                                   "Drive",
                                                   "Disc image",
                                                   "Read offset correction",
                                                   "AccurateRip disc ID",
                                                   "CTDB TOC",
                                                   "MusicBrainz release"};
    static const std::set<std::string> kTrackKeys = {
        "File", "Sectors", "CRC-32", "AccurateRip v1", "AccurateRip", "CTDB", "Read", "Repair"};
    const auto broken = [fault](const std::string& line) -> std::optional<ReadReport> {
        if (fault)
            *fault = line;
        return std::nullopt;
    };
    // The first bytes of U+202A..U+202E and U+2066..U+2069 in UTF-8.
    if (text.find('\r') != std::string::npos || text.find("\xe2\x80\xaa") != std::string::npos ||
        text.find("\xe2\x80\xab") != std::string::npos ||
        text.find("\xe2\x80\xac") != std::string::npos ||
        text.find("\xe2\x80\xad") != std::string::npos ||
        text.find("\xe2\x80\xae") != std::string::npos ||
        text.find("\xe2\x81\xa6") != std::string::npos ||
        text.find("\xe2\x81\xa7") != std::string::npos ||
        text.find("\xe2\x81\xa8") != std::string::npos ||
        text.find("\xe2\x81\xa9") != std::string::npos)
        return broken("a carriage return or a bidirectional control");
    if (text.empty() || text.back() != '\n')
        return broken("no end of line at the end");

    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    if (line.rfind("Velunor ", 0) != 0 || line.size() < 19 ||
        line.compare(line.size() - 11, 11, " rip report") != 0)
        return broken(line);
    if (!std::getline(lines, line) || !line.empty())
        return broken(line);

    ReadReport report;
    // The run's lines up to the first blank line.
    while (std::getline(lines, line) && !line.empty()) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos || !kRunKeys.count(line.substr(0, colon)) ||
            !report.run.emplace(line.substr(0, colon), line.substr(colon + 2)).second)
            return broken(line);
    }
    while (std::getline(lines, line)) {
        if (line.size() != 8 || line.rfind("Track ", 0) != 0 || line[6] < '0' || line[6] > '9' ||
            line[7] < '0' || line[7] > '9')
            return broken(line);
        ReadReport::Track track;
        track.number = std::stoi(line.substr(6));
        while (std::getline(lines, line) && !line.empty()) {
            const auto colon = line.find(": ");
            if (line.rfind("  ", 0) != 0 || colon == std::string::npos ||
                !kTrackKeys.count(line.substr(2, colon - 2)) ||
                !track.lines.emplace(line.substr(2, colon - 2), line.substr(colon + 2)).second)
                return broken(line);
        }
        report.tracks.push_back(std::move(track));
    }
    return report;
}

} // namespace velunor::pipeline

#endif
