#include "pipeline/conv_batch.h"

namespace velunor::pipeline {

std::optional<int> bitRateValue(std::string_view bitRateText) {
    if (bitRateText.empty() || bitRateText.size() > 4)
        return std::nullopt;
    int value = 0;
    for (char c : bitRateText) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<EncoderCommand> encoderCommand(Format format, std::string_view bitRateText) {
    const base::FormatRow& row = base::formatRow(format);
    const std::string input = kTrackWavName;
    const std::string output = row.outputFile;
    std::string arguments;
    switch (format) {
    case Format::Mp3:
        // Linux LAME has no --priority option and refuses to run with it; the
        // batch interpreter runs at lowered priority instead.
        if (!bitRateValue(bitRateText))
            return std::nullopt;
        arguments = input + " -b " + std::string(bitRateText) + " " + output;
        break;
    case Format::Aac:
        arguments = "-o " + output + " " + input;
        break;
    case Format::Mpc:
        arguments = "--silent --radio --deleteinput --overwrite " + input + " " + output;
        break;
    case Format::Flac:
        // The default compression level; --verify decodes each frame again
        // as it is written and fails the run on any difference.
        arguments = "--silent --verify -o " + output + " " + input;
        break;
    case Format::Opus:
        if (!bitRateValue(bitRateText))
            return std::nullopt;
        arguments =
            "--quiet --vbr --bitrate " + std::string(bitRateText) + " " + input + " " + output;
        break;
    case Format::Wav:
        return std::nullopt;
    }
    return EncoderCommand{row.encoderFile, row.commandName, arguments, row.outputFile};
}

std::string convBatContent(std::string_view commandName, std::string_view argumentText,
                           std::string_view outputFile) {
    std::string content(commandName);
    content += ' ';
    content += argumentText;
    content += "\r\nif errorlevel 1 del ";
    content += outputFile;
    content += "\r\necho > end.tmp\r\n";
    return content;
}

} // namespace velunor::pipeline
