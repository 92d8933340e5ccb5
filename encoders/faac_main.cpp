// faac.exe: the AAC encoder our rip pipeline calls, with the slice of FAAC's command line it uses.
// It prints nothing on success and a single line on failure, so a caller that never reads our
// output pipes cannot stall us.

#include "encoders/aac_encoder.h"
#include "encoders/faac_arguments.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

namespace {

constexpr int kUsageExitCode = 2;

} // namespace

int main(int argc, char** argv) {
    using namespace velunor::encoders;

    // argv[0] is our own name, and a caller may even leave it out.
    const std::size_t argumentCount = argc > 1 ? static_cast<std::size_t>(argc - 1) : 0;
    const auto parsed = parseFaacArguments(std::span<const char* const>(argv + 1, argumentCount));
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "faac: %s (%s)\n", problem->c_str(), kFaacUsage);
        return kUsageExitCode;
    }
    const auto& arguments = std::get<FaacArguments>(parsed);
    if (arguments.helpRequested) {
        std::printf("%s\n", kFaacUsage);
        return EXIT_SUCCESS;
    }

    captureCodecLibraryLog();
    if (const auto failure =
            encodeWavToAac(arguments.input, arguments.output, arguments.settings)) {
        std::fprintf(stderr, "faac: %s\n", failure->c_str());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
