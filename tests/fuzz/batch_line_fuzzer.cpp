// Feeds arbitrary bytes to the batch interpreter as one line and checks the
// promises of its reading: a refused line carries nothing to run, and a
// redirection always names a file.
#include "platform/batch/batch_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velunor::platform;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const BatchLine parsed = parseBatchLine(line);
    if (parsed.problem != BatchLineProblem::None && (!parsed.words.empty() || parsed.redirection))
        std::abort();
    if (parsed.redirection && parsed.redirection->file.empty())
        std::abort();
    // Reading a line twice gives the same result: the reader keeps no state.
    if (!(parseBatchLine(line) == parsed))
        std::abort();
    return 0;
}
