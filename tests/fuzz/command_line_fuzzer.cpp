// Feeds arbitrary command line texts to the extractor's field reading and
// checks what its callers rely on: the unit field is at most three characters
// and starts with the blank, the track field starts at the last blank, and a
// unit number has at most two digits.
#include "extractor/command_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velunor::extractor;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const CommandFields fields = splitCommandLine(line);
    if (fields.unitField.size() > 3)
        std::abort();
    if (!fields.unitField.empty() && fields.unitField.front() != ' ')
        std::abort();
    if (!fields.trackField.empty() && fields.trackField.front() != ' ')
        std::abort();
    if (fields.trackField.find(' ', 1) != std::string_view::npos)
        std::abort();
    if (const auto unit = parseUnitIndex(fields.unitField); unit && (*unit < 0 || *unit > 99))
        std::abort();
    (void)parseTrackIndex(fields.trackField);
    // The parsers also take whatever a caller hands them directly.
    (void)parseUnitIndex(line);
    (void)parseTrackIndex(line);
    return 0;
}
