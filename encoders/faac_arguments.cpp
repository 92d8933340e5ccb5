/*
 * Turns faac's argument list into FaacArguments or a one-line reason by walking it once. A
 * non-option is the single input, "--" ends option parsing, help returns at once, and -o or -b
 * take a glued or a following value. Input and output are only checked after the loop, so they may
 * come in any order.
 */
#include "encoders/faac_arguments.h"

#include <charconv>
#include <string_view>

namespace velunor::encoders {

namespace {

// Wide enough for 5.1 at generous rates, narrow enough to catch a value given in bit/s by mistake.
constexpr int kMinBitRateKbps = 8;
constexpr int kMaxBitRateKbps = 1536;

} // namespace

std::variant<FaacArguments, std::string>
parseFaacArguments(std::span<const char* const> arguments) {
    FaacArguments parsed;
    bool haveOutput = false;
    bool haveInput = false;
    bool optionsEnded = false;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // A lone "-" and anything after "--" count as the input file, not as options.
        const bool isOption = !optionsEnded && argument.size() > 1 && argument.front() == '-';
        if (!isOption) {
            if (haveInput) {
                return "more than one input file given";
            }
            parsed.input = std::string(argument);
            haveInput = true;
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Help wins over any later argument, even a bad one, but an error met earlier has already
        // returned.
        if (argument == "-h" || argument == "--help") {
            parsed.helpRequested = true;
            return parsed;
        }

        const char option = argument[1];
        if (option != 'o' && option != 'b') {
            return "unknown option " + std::string(argument);
        }
        // "-oout.aac" gives the value "out.aac"; a bare "-o" takes the next argument as it stands,
        // even one starting with '-'.
        std::string_view value = argument.substr(2);
        if (value.empty()) {
            if (i + 1 == arguments.size()) {
                return "option -" + std::string(1, option) + " needs a value";
            }
            value = arguments[++i];
        }

        if (option == 'o') {
            if (value.empty()) {
                return "empty output file name";
            }
            // A repeated -o or -b simply replaces the earlier value.
            parsed.output = std::string(value);
            haveOutput = true;
        } else {
            int kbits = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), kbits);
            // The value must be consumed entirely, so "128k" fails; "128000", given in bit/s,
            // fails the range.
            if (error != std::errc{} || end != value.data() + value.size() ||
                kbits < kMinBitRateKbps || kbits > kMaxBitRateKbps) {
                return "bit rate must be a whole number of kbit/s from " +
                       std::to_string(kMinBitRateKbps) + " to " + std::to_string(kMaxBitRateKbps) +
                       ", not " + std::string(value);
            }
            parsed.settings.bitRateKbps = kbits;
        }
    }

    if (!haveInput) {
        return "no input file given";
    }
    if (!haveOutput) {
        return "no output file given (-o)";
    }
    return parsed;
}

} // namespace velunor::encoders
