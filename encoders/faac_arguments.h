// faac.exe's command line: the slice of FAAC's options the rip pipeline
// writes into conv.bat. A pure function; any thread.
#ifndef VELUNOR_ENCODERS_FAAC_ARGUMENTS_H
#define VELUNOR_ENCODERS_FAAC_ARGUMENTS_H

#include "encoders/aac_encoder.h"

#include <filesystem>
#include <span>
#include <string>
#include <variant>

namespace velunor::encoders {

inline constexpr const char* kFaacUsage = "usage: faac [-b KBITS] -o OUTPUT.aac INPUT.wav";

struct FaacArguments {
    std::filesystem::path input;
    std::filesystem::path output;
    AacSettings settings;
    bool helpRequested = false;
};

// Reads the faac command line as our rip pipeline writes it: "-o OUT IN", with the input also
// allowed before "-o" and an optional "-b KBITS" for the total bit rate. Options may be glued to
// their value ("-oOUT") as getopt allows. Returns the reason when the arguments make no sense.
std::variant<FaacArguments, std::string> parseFaacArguments(std::span<const char* const> arguments);

} // namespace velunor::encoders

#endif
