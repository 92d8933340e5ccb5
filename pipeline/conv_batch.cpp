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
    switch (format) {
    case Format::Mp3: {
        // Linux LAME has no --priority option and refuses to run with it; the
        // batch interpreter runs at lowered priority instead.
        const auto rate = bitRateValue(bitRateText);
        if (!rate)
            return std::nullopt;
        return EncoderCommand{"lame.exe", "lame",
                              "track.wav -b " + std::string(bitRateText) + " track.mp3",
                              "track.mp3"};
    }
    case Format::Aac:
        return EncoderCommand{"faac.exe", "faac", "-o track.aac track.wav", "track.aac"};
    case Format::Mpc:
        return EncoderCommand{"mppenc.exe", "mppenc",
                              "--silent --radio --deleteinput --overwrite track.wav track.mpc",
                              "track.mpc"};
    case Format::Wav:
        break;
    }
    return std::nullopt;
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
