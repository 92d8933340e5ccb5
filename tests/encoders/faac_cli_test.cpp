// faac.exe is exercised the way the rip pipeline runs it: as a child process on WAV files written
// here, with ffprobe and ffmpeg as the judges of what comes out.

#include "platform/text/byte_order.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp so each child inherits this process's environment, including the PATH
// that resolves bare names such as ffprobe and ffmpeg.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using velunor::platform::appendLittleEndian;

// The encoder's path comes from a build-time macro, so the tests run the exact binary the build
// produced.
const std::string kFaac = VELUNOR_FAAC_PATH;

// Samples per AAC-LC frame. The encoder also delays its output by one frame, and ADTS has no field
// to announce that, so a decoder plays the priming frame as well.
constexpr std::uint64_t kAacFrame = 1024;

// Format codes written into the fmt chunk's format tag: integer PCM, IEEE float, and the
// extensible form whose real format sits in the subformat field.
constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// ---------------------------------------------------------------------------------------------
// WAV files

std::string riffChunk(const std::string& id, const std::string& payload) {
    // A RIFF chunk is its four-character id, the payload size as four little-endian bytes, then
    // the payload. The size excludes the pad byte, so "abc" gives "JUNK", 3, "abc" and a zero
    // byte: 12 bytes in all.
    std::string chunk = id;
    appendLittleEndian(chunk, payload.size(), 4);
    chunk += payload;
    // RIFF keeps chunks at even offsets, so an odd payload gets one zero byte that its size does
    // not count.
    if (payload.size() % 2 != 0) {
        chunk.push_back('\0');
    }
    return chunk;
}

// The length the data chunk header claims; the audio written is always shape.frames whole frames
// plus any stray bytes.
enum class DataLength {
    Exact,
    // What our extractor's header says until the track is complete.
    Zero,
    // A header that promises more audio than the file holds.
    BeyondEndOfFile,
};

// The defaults describe one second of 16-bit stereo at 44100 Hz with an exact data length, so each
// case names only what it changes.
struct WavShape {
    int sampleRate = 44100;
    int channels = 2;
    std::uint64_t frames = 44100;
    std::uint16_t formatCode = kFormatPcm;
    std::uint16_t bitsPerSample = 16;
    // The next two are written only for kFormatExtensible.
    std::uint16_t subformatCode = kFormatPcm;
    // With the default of 0, no channel positions are declared.
    std::uint32_t channelMask = 0;
    // Written verbatim between the fmt chunk and the data chunk, so it must already be whole RIFF
    // chunks with their pad bytes.
    std::string chunksBeforeData{};
    DataLength dataLength = DataLength::Exact;
    // Bytes after the last whole frame, as left by a writer that stopped mid-frame.
    std::size_t strayBytes = 0;
};

std::string formatChunk(const WavShape& shape) {
    // Integer division: 16 bits gives 2 bytes, 24 gives 3, 8 gives 1.
    const int bytesPerSample = shape.bitsPerSample / 8;
    std::string fmt;
    appendLittleEndian(fmt, shape.formatCode, 2);
    appendLittleEndian(fmt, shape.channels, 2);
    appendLittleEndian(fmt, shape.sampleRate, 4);
    // The byte rate, then the block alignment: 44100 × 2 × 2 = 176400 bytes per second and 4 bytes
    // per frame for CD stereo.
    appendLittleEndian(fmt, shape.sampleRate * shape.channels * bytesPerSample, 4);
    appendLittleEndian(fmt, shape.channels * bytesPerSample, 2);
    appendLittleEndian(fmt, shape.bitsPerSample, 2);
    if (shape.formatCode == kFormatExtensible) {
        // The size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and the
        // 16-byte subformat.
        appendLittleEndian(fmt, 22, 2);
        appendLittleEndian(fmt, shape.bitsPerSample, 2);
        appendLittleEndian(fmt, shape.channelMask, 4);
        // The subformat's first four bytes hold the format code; the next line supplies the fixed
        // twelve bytes that complete the 16-byte field.
        appendLittleEndian(fmt, shape.subformatCode, 4);
        fmt += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
    }
    return riffChunk("fmt ", fmt);
}

// Throws when opening or writing fails, so a case never runs on a half-written input.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void writeWav(const fs::path& path, const WavShape& shape) {
    const std::uint64_t bytesPerSample = shape.bitsPerSample / 8u;
    // For CD stereo, 44100 frames × 2 channels × 2 bytes = 176400 bytes of audio.
    const std::uint64_t dataBytes = shape.frames * shape.channels * bytesPerSample;
    std::uint64_t declaredBytes = dataBytes;
    if (shape.dataLength == DataLength::Zero) {
        declaredBytes = 0;
    } else if (shape.dataLength == DataLength::BeyondEndOfFile) {
        // A million bytes beyond what is written, so a reader that trusts the header meets end of
        // file long before the promised end.
        declaredBytes = dataBytes + 1'000'000;
    }

    const std::string chunks = formatChunk(shape) + shape.chunksBeforeData;
    std::string bytes = "RIFF";
    // The RIFF size counts "WAVE", the chunks, the 8-byte data header and the declared length.
    // Stray bytes are left out. For CdStereo, 4 + 24 + 8 + 354132 = 354168.
    appendLittleEndian(bytes, 4 + chunks.size() + 8 + declaredBytes, 4);
    bytes += "WAVE" + chunks + "data";
    appendLittleEndian(bytes, declaredBytes, 4);

    std::ofstream file(path, std::ios::binary);
    // A tone per channel over a little noise gives the encoder something to spend its bits on.
    std::uint32_t noise = 0x12345678;
    // The header bytes stay at the front of `bytes` and are written by the first flush.
    for (std::uint64_t frame = 0; frame < shape.frames; ++frame) {
        for (int channel = 0; channel < shape.channels; ++channel) {
            // Non-16-bit inputs are written as zeros of the right width, which is enough for cases
            // that only need the header rejected. The noise generator does not advance for them.
            if (shape.bitsPerSample != 16) {
                bytes.append(bytesPerSample, '\0');
                continue;
            }
            // A linear congruential step that wraps modulo 2^32 through unsigned overflow.
            noise = noise * 1664525u + 1013904223u;
            // Channel n carries 220 × (n + 1) Hz, so stereo holds 220 and 440 Hz and six channels
            // reach 1320 Hz, each distinct.
            const double tone = 0.3 * std::sin(2.0 * std::numbers::pi * 220.0 * (channel + 1) *
                                               static_cast<double>(frame) / shape.sampleRate);
            // The top 24 bits of the state scaled to [0, 1), centred and scaled to ±0.025. With
            // the tone's 0.3, the peak of about 0.325 stays far inside the 16-bit range.
            const double hiss = 0.05 * (static_cast<double>(noise >> 8) / (1u << 24) - 0.5);
            // Stored as the two's-complement bit pattern of the signed sample.
            const auto sample = static_cast<std::int16_t>(std::lround((tone + hiss) * 32767.0));
            appendLittleEndian(bytes, static_cast<std::uint16_t>(sample), 2);
        }
        // Flushing every 64 KiB keeps memory flat for the twenty-second inputs.
        if (bytes.size() >= 1 << 16) {
            file << bytes;
            bytes.clear();
        }
    }
    // Partial-frame bytes go after the last whole frame and are never counted in the declared
    // length.
    bytes.append(shape.strayBytes, '\0');
    file << bytes;
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// A file that cannot be opened reads as an empty string, which the later checks then reject.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------------------------------------
// Child processes

struct ChildResult {
    // Stays -1 only if waiting never completes; otherwise it holds the exit status, or 128 plus
    // the signal number.
    int exitCode = -1;
    std::string standardOutput;
    std::string standardError;
};

// Output goes to files rather than pipes, so a chatty child can never stall on a full pipe.
pid_t startChild(const std::vector<std::string>& command, const fs::path& outputFile,
                 const fs::path& errorFile) {
    // Child stdin comes from /dev/null, so an encoder that reads stdin meets end of file instead
    // of blocking. Stdout and stderr are truncated on each start.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The pointers point into `command`'s strings, which outlive the spawn because `command` is
    // held by the caller.
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH when argv[0] has no slash. It returns an error number rather than
    // setting errno.
    const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The file actions are released before the throw, so a failed start does not leak them.
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        throw std::runtime_error("cannot start " + command.front());
    }
    return pid;
}

int exitCodeOf(int status) {
    // Follows the shell convention, so a child killed by signal 9 reports 137 and still counts as
    // a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int waitForChild(pid_t pid) {
    int status = 0;
    // Retries when a signal interrupts the wait; any other error throws.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    return exitCodeOf(status);
}

// Every call reuses the same two file names in scratch. This works only because the child is
// waited for and both files are read before the next call.
ChildResult runChild(const std::vector<std::string>& command, const fs::path& scratch) {
    const fs::path outputFile = scratch / "child.stdout";
    const fs::path errorFile = scratch / "child.stderr";
    ChildResult result;
    // The child is waited for before its output files are read, so both hold everything it wrote.
    result.exitCode = waitForChild(startChild(command, outputFile, errorFile));
    result.standardOutput = readFile(outputFile);
    result.standardError = readFile(errorFile);
    fs::remove(outputFile);
    fs::remove(errorFile);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Fixture and checks

class FaacTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Parameterised tests have names like "ToAacLcInAdts/CdStereo". Replacing the slash keeps
        // the scratch folder one path component.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        m_scratch =
            fs::temp_directory_path() / ("velunor-faac-" + std::to_string(getpid()) + "-" + name);
        // Clears leftovers from an earlier run that had the same process id and test name.
        fs::remove_all(m_scratch);
        fs::create_directories(m_scratch);
    }

    void TearDown() override { fs::remove_all(m_scratch); }

    ChildResult run(const std::vector<std::string>& command) const {
        return runChild(command, m_scratch);
    }

    ChildResult runFaac(std::vector<std::string> arguments) const {
        // The encoder path becomes argv[0], ahead of the case's own arguments.
        arguments.insert(arguments.begin(), kFaac);
        return run(arguments);
    }

    std::map<std::string, std::string> probe(const fs::path& file) const {
        // nw=1 makes ffprobe print bare key=value lines without section wrappers. -count_packets
        // makes it read the whole stream to fill nb_read_packets.
        const ChildResult result = run(
            {"ffprobe", "-v", "error", "-count_packets", "-show_entries",
             "stream=codec_name,profile,sample_rate,channels,nb_read_packets:format=format_name",
             "-of", "default=nw=1", file.string()});
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        // Any warning counts as a failure, since -v error prints only errors.
        EXPECT_EQ(result.standardError, "");
        std::map<std::string, std::string> fields;
        std::istringstream lines(result.standardOutput);
        for (std::string line; std::getline(lines, line);) {
            // Only the first '=' splits, so a value may itself contain '='. A missing key later
            // reads back as an empty string and fails its check.
            if (const auto equals = line.find('='); equals != std::string::npos) {
                fields[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return fields;
    }

    // Checks that `aac` is an AAC-LC ADTS stream of the given shape that ffmpeg decodes cleanly.
    // A bit rate of 0 skips the bit-rate check.
    void expectAdtsStream(const fs::path& aac, int sampleRate, int channels,
                          std::uint64_t inputFrames, int expectedKbps) const {
        const std::string bytes = readFile(aac);
        // Seven bytes is the smallest ADTS header, without CRC.
        ASSERT_GE(bytes.size(), 7u);
        // The 12-bit ADTS syncword and a zero layer field.
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
        // 0xF6 keeps the last four syncword bits and the two layer bits. It ignores the MPEG
        // version bit and the protection-absent bit, so streams with or without CRC both pass.
        EXPECT_EQ(static_cast<unsigned char>(bytes[1]) & 0xF6, 0xF0);

        auto fields = probe(aac);
        EXPECT_EQ(fields["format_name"], "aac");
        EXPECT_EQ(fields["codec_name"], "aac");
        EXPECT_EQ(fields["profile"], "LC");
        EXPECT_EQ(fields["sample_rate"], std::to_string(sampleRate));
        EXPECT_EQ(fields["channels"], std::to_string(channels));

        // The priming frame comes on top of the input; beyond that, only the last partial frame
        // may be rounded up.
        const std::uint64_t decodedFrames = std::stoull(fields["nb_read_packets"]) * kAacFrame;
        EXPECT_GE(decodedFrames, inputFrames + kAacFrame);
        EXPECT_LT(decodedFrames, inputFrames + 2 * kAacFrame);

        if (expectedKbps > 0) {
            const double seconds = static_cast<double>(decodedFrames) / sampleRate;
            // File size over the decoded duration, priming frame included. At 128 kbps the
            // tolerance is ±12.8.
            const double kbps = static_cast<double>(bytes.size()) * 8.0 / seconds / 1000.0;
            EXPECT_NEAR(kbps, expectedKbps, expectedKbps * 0.10);
        }

        const ChildResult decode =
            run({"ffmpeg", "-v", "error", "-i", aac.string(), "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0);
        EXPECT_EQ(decode.standardError, "");
    }

    // Fixed names inside the per-test folder, shared by the helpers and the tests.
    fs::path input() const { return m_scratch / "in.wav"; }
    fs::path output() const { return m_scratch / "out.aac"; }
    const fs::path& scratch() const { return m_scratch; }

  private:
    fs::path m_scratch;
};

// ---------------------------------------------------------------------------------------------
// Inputs that encode

struct EncodeCase {
    // Used for the test name and, through PrintTo, in failure messages.
    const char* name;
    WavShape shape;
    // Go before the -o option and the paths.
    std::vector<std::string> extraArguments;
    // The total for all channels, 64 per channel here; 0 skips the bit-rate check.
    int expectedKbps;
};

std::string listInfoChunk() {
    // An odd-sized chunk, so that the reader has to step over its pad byte.
    std::string info = "INFO";
    // "Track 1" is seven bytes, so this inner chunk carries a pad byte too: 16 bytes in all.
    info += riffChunk("INAM", "Track 1");
    // "INFO", the 16-byte sub-chunk and "x" make 21 bytes, an odd payload that riffChunk pads.
    return riffChunk("LIST", info + "x");
}

// Designated initialisers leave every unnamed field at WavShape's default. Frame counts such as 2
// × 44100 + 333 end partway through an AAC frame, which exercises the round-up bound.
const EncodeCase kEncodeCases[] = {
    {"CdStereo", {.frames = 2 * 44100 + 333}, {}, 128},
    {"Mono", {.channels = 1, .frames = 2 * 44100 + 333}, {}, 64},
    {"Stereo48k", {.sampleRate = 48000, .frames = 2 * 48000 + 17}, {}, 128},
    {"LowRateMono", {.sampleRate = 8000, .channels = 1, .frames = 8000 * 2}, {}, 0},
    {"SixChannelsWithoutMask", {.channels = 6, .frames = 44100 + 5}, {}, 384},
    {"ExtensibleStereo",
     {.frames = 44100, .formatCode = kFormatExtensible, .channelMask = 0x3},
     {},
     128},
    {"ExtensibleFivePointOne",
     {.channels = 6, .frames = 44100, .formatCode = kFormatExtensible, .channelMask = 0x3F},
     {},
     384},
    {"ListAndJunkChunksBeforeData",
     {.frames = 2 * 44100, .chunksBeforeData = riffChunk("JUNK", "abc") + listInfoChunk()},
     {},
     128},
    {"UnfinishedHeaderWithZeroDataLength",
     {.frames = 2 * 44100 + 99, .dataLength = DataLength::Zero},
     {},
     128},
    {"HeaderPromisesMoreThanTheFileHolds",
     {.frames = 2 * 44100 + 99, .dataLength = DataLength::BeyondEndOfFile, .strayBytes = 3},
     {},
     128},
    {"UnfinishedHeaderEndingMidFrame",
     {.frames = 44100, .dataLength = DataLength::Zero, .strayBytes = 1},
     {},
     128},
    {"ChosenBitRate", {.frames = 2 * 44100}, {"-b", "64"}, 64},
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const EncodeCase& testCase, std::ostream* stream) {
    *stream << testCase.name;
}

class EncodesWav : public FaacTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodesWav, ToAacLcInAdts) {
    const EncodeCase& testCase = GetParam();
    // The input always goes to the fixture's in.wav, which TearDown removes.
    writeWav(input(), testCase.shape);

    std::vector<std::string> arguments = testCase.extraArguments;
    // Extra options come first, then -o and the output, then the input.
    arguments.insert(arguments.end(), {"-o", output().string(), input().string()});
    const ChildResult result = runFaac(arguments);

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // A successful run must stay silent on both streams.
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    expectAdtsStream(output(), testCase.shape.sampleRate, testCase.shape.channels,
                     testCase.shape.frames, testCase.expectedKbps);
}

// The case name becomes the test's suffix, so names must be unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faac, EncodesWav, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------------------------
// Argument shapes the pipeline may use

struct ArgumentCase {
    const char* name;
    // The output name relative to the scratch folder.
    const char* outputName;
    // "IN" and "OUT" stand for the paths; "-oOUT" for the option glued to its value.
    std::vector<std::string> arguments;
};

const ArgumentCase kArgumentCases[] = {
    {"OutputFirst", "out.aac", {"-o", "OUT", "IN"}},
    {"InputFirst", "out.aac", {"IN", "-o", "OUT"}},
    {"GluedOutputOption", "out.aac", {"-oOUT", "IN"}},
    {"BitRateBeforeOutput", "out.aac", {"-b", "160", "-o", "OUT", "IN"}},
    {"DoubleDashBeforeInput", "out.aac", {"-o", "OUT", "--", "IN"}},
};

void PrintTo(const ArgumentCase& testCase, std::ostream* stream) {
    *stream << testCase.name;
}

class AcceptsArguments : public FaacTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(AcceptsArguments, AndWritesTheNamedFile) {
    const ArgumentCase& testCase = GetParam();
    const fs::path in = scratch() / "in.wav";
    const fs::path out = scratch() / testCase.outputName;
    // Half a second of CD stereo, 22050 frames: short enough to keep each argument case quick.
    writeWav(in, {.frames = 44100 / 2});

    std::vector<std::string> arguments;
    for (const std::string& argument : testCase.arguments) {
        if (argument == "IN") {
            arguments.push_back(in.string());
        } else if (argument == "OUT") {
            arguments.push_back(out.string());
        } else if (argument == "-oOUT") {
            arguments.push_back("-o" + out.string());
        } else {
            arguments.push_back(argument);
        }
    }
    const ChildResult result = runFaac(arguments);

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    const std::string bytes = readFile(out);
    ASSERT_GE(bytes.size(), 2u);
    // Only the first syncword byte is checked; the full stream is checked by the encoding cases.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Faac, AcceptsArguments, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------------------------
// Failures: one line on stderr, non-zero exit, and no output file

enum class Mentions { Nothing, Input, Output };

struct FailureCase {
    const char* name;
    // Writes whatever should sit at the input path. nullptr leaves nothing there, which
    // MissingInput relies on.
    std::function<void(const fs::path& input)> prepareInput;
    std::vector<std::string> arguments;
    // A substring that must appear in the one-line message.
    const char* messagePart;
    // Which path, if either, the message must name.
    Mentions mentions;
    // Relative to scratch. It may name a folder that does not exist, or an existing directory.
    const char* outputName = "out.aac";
};

// A tenth of a second of valid CD stereo, for cases whose fault lies elsewhere.
void writeCdWav(const fs::path& path) {
    writeWav(path, {.frames = 4410});
}

// "IN" and "OUT" in the arguments are replaced by the input and output paths. Cases without a
// prepared input either never reach it or expect it to be missing.
const FailureCase kFailureCases[] = {
    {"NoArguments", nullptr, {}, "no input file", Mentions::Nothing},
    {"NoOutputOption", writeCdWav, {"IN"}, "no output file", Mentions::Nothing},
    {"OutputOptionWithoutValue", writeCdWav, {"IN", "-o"}, "needs a value", Mentions::Nothing},
    {"UnknownOption",
     writeCdWav,
     {"-q", "100", "-o", "OUT", "IN"},
     "unknown option -q",
     Mentions::Nothing},
    {"BitRateNotANumber",
     writeCdWav,
     {"-b", "fast", "-o", "OUT", "IN"},
     "bit rate",
     Mentions::Nothing},
    {"BitRateInBitsPerSecond",
     writeCdWav,
     {"-b", "128000", "-o", "OUT", "IN"},
     "bit rate",
     Mentions::Nothing},
    {"TwoInputs", writeCdWav, {"-o", "OUT", "IN", "IN"}, "more than one input", Mentions::Nothing},
    {"MissingInput", nullptr, {"-o", "OUT", "IN"}, "No such file or directory", Mentions::Input},
    {"InputIsADirectory",
     [](const fs::path& path) { fs::create_directory(path); },
     {"-o", "OUT", "IN"},
     "Is a directory",
     Mentions::Input},
    {"EmptyFile",
     [](const fs::path& path) { writeFile(path, ""); },
     {"-o", "OUT", "IN"},
     "not a WAV file",
     Mentions::Input},
    {"TextFile",
     [](const fs::path& path) { writeFile(path, "track 1\ntrack 2\n"); },
     {"-o", "OUT", "IN"},
     "not a WAV file",
     Mentions::Input},
    {"Mp3File",
     [](const fs::path& path) {
         // Bytes that begin with an ID3 tag rather than "RIFF", padded to 414 bytes.
         writeFile(path, std::string("ID3\x04\x00\x00\x00\x00\x00\x00\xFF\xFB\x90\x64", 14) +
                             std::string(400, '\x55'));
     },
     {"-o", "OUT", "IN"},
     "not a WAV file",
     Mentions::Input},
    {"FloatWav",
     [](const fs::path& path) {
         // writeWav fills non-16-bit data with zeros, so only the header's format and width differ
         // from a valid input.
         writeWav(path, {.frames = 4410, .formatCode = kFormatFloat, .bitsPerSample = 32});
     },
     {"-o", "OUT", "IN"},
     "not a 16-bit PCM WAV file",
     Mentions::Input},
    {"EightBitWav",
     [](const fs::path& path) { writeWav(path, {.frames = 4410, .bitsPerSample = 8}); },
     {"-o", "OUT", "IN"},
     "not a 16-bit PCM WAV file",
     Mentions::Input},
    {"TwentyFourBitWav",
     [](const fs::path& path) { writeWav(path, {.frames = 4410, .bitsPerSample = 24}); },
     {"-o", "OUT", "IN"},
     "not a 16-bit PCM WAV file",
     Mentions::Input},
    {"ExtensibleFloatWav",
     [](const fs::path& path) {
         // The outer format tag is extensible and the float code sits in the subformat, so the
         // reader must look inside the extension.
         writeWav(path, {.frames = 4410,
                         .formatCode = kFormatExtensible,
                         .bitsPerSample = 32,
                         .subformatCode = kFormatFloat,
                         .channelMask = 0x3});
     },
     {"-o", "OUT", "IN"},
     "not a 16-bit PCM WAV file",
     Mentions::Input},
    {"HeaderWithoutDataChunk",
     [](const fs::path& path) {
         // The default shape: 16-bit stereo at 44100 Hz.
         const std::string fmt = formatChunk({});
         std::string bytes = "RIFF";
         // The RIFF size covers "WAVE" and the fmt chunk, which ends the file, so there is no data
         // chunk to find.
         appendLittleEndian(bytes, 4 + fmt.size(), 4);
         writeFile(path, bytes + "WAVE" + fmt);
     },
     {"-o", "OUT", "IN"},
     "no data chunk",
     Mentions::Input},
    {"DataBeforeFormat",
     [](const fs::path& path) {
         // A data chunk of 400 zero bytes placed ahead of the fmt chunk that describes it.
         const std::string chunks = riffChunk("data", std::string(400, '\0')) + formatChunk({});
         std::string bytes = "RIFF";
         // The size is consistent with the chunks, so only their order is wrong.
         appendLittleEndian(bytes, 4 + chunks.size(), 4);
         writeFile(path, bytes + "WAVE" + chunks);
     },
     {"-o", "OUT", "IN"},
     "before the format chunk",
     Mentions::Input},
    {"SampleRateAacCannotCarry",
     [](const fs::path& path) { writeWav(path, {.sampleRate = 22222, .frames = 2222}); },
     {"-o", "OUT", "IN"},
     "sample rate 22222",
     Mentions::Input},
    {"ChannelCountAacCannotCarry",
     [](const fs::path& path) { writeWav(path, {.channels = 9, .frames = 4410}); },
     {"-o", "OUT", "IN"},
     "9 channels",
     Mentions::Input},
    {"OutputInMissingDirectory",
     writeCdWav,
     {"-o", "OUT", "IN"},
     "cannot create",
     Mentions::Output,
     "no-such-directory/out.aac"},
    {"OutputIsADirectory",
     [](const fs::path& path) {
         // The input is valid, so the failure can come only from the output path.
         writeCdWav(path);
         // A directory named like the output; outputName points at it.
         fs::create_directory(path.parent_path() / "out-dir");
     },
     {"-o", "OUT", "IN"},
     "Is a directory",
     Mentions::Output,
     "out-dir"},
};

void PrintTo(const FailureCase& testCase, std::ostream* stream) {
    *stream << testCase.name;
}

class RejectsRun : public FaacTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RejectsRun, WithOneLineAndNoOutput) {
    const FailureCase& testCase = GetParam();
    // Built from outputName, so the nested and directory cases point into scratch.
    const fs::path out = scratch() / testCase.outputName;
    if (testCase.prepareInput) {
        testCase.prepareInput(input());
    }
    std::vector<std::string> arguments;
    for (const std::string& argument : testCase.arguments) {
        // Swaps the placeholders for real paths; every other argument passes through unchanged.
        arguments.push_back(argument == "IN"    ? input().string()
                            : argument == "OUT" ? out.string()
                                                : argument);
    }

    const ChildResult result = runFaac(arguments);

    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "");
    const std::string& message = result.standardError;
    // rfind from position 0 matches only at the very start, so this checks the prefix.
    EXPECT_EQ(message.rfind("faac: ", 0), 0u) << message;
    // Exactly one newline: one line, terminated.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_NE(message.find(testCase.messagePart), std::string::npos) << message;
    if (testCase.mentions == Mentions::Input) {
        // The full path must appear, not just the file name.
        EXPECT_NE(message.find(input().string()), std::string::npos) << message;
    } else if (testCase.mentions == Mentions::Output) {
        EXPECT_NE(message.find(out.string()), std::string::npos) << message;
    }
    // Whatever a failed run leaves would be a regular file; the directory in OutputIsADirectory
    // must of course survive.
    EXPECT_FALSE(fs::is_regular_file(out));
}

INSTANTIATE_TEST_SUITE_P(Faac, RejectsRun, ::testing::ValuesIn(kFailureCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------------------------
// Single cases

TEST_F(FaacTest, EmptyDataChunkGivesAnEmptyStream) {
    // Zero frames is a valid ADTS stream of zero frames; inventing silence would misstate the
    // track length.
    writeWav(input(), {.frames = 0});

    // Zero frames still produce a RIFF header and an empty data chunk.
    const ChildResult result = runFaac({"-o", output().string(), input().string()});

    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    ASSERT_TRUE(fs::exists(output()));
    // Zero bytes: not even a header-only frame.
    EXPECT_EQ(fs::file_size(output()), 0u);
}

TEST_F(FaacTest, RefusesToOverwriteItsInput) {
    writeWav(input(), {.frames = 4410});
    const std::string original = readFile(input());

    // The "." component names the same file as the input under a different spelling, so comparing
    // the strings alone would not catch it.
    const ChildResult result =
        runFaac({"-o", (scratch() / "." / "in.wav").string(), input().string()});

    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.standardError.find("overwrite the input"), std::string::npos)
        << result.standardError;
    // The input's bytes must be unchanged, not just still present.
    EXPECT_EQ(readFile(input()), original);
}

TEST_F(FaacTest, RelativeOutputNameWithColonIsAPlainFile) {
    // Track titles end up in file names, and libavformat would read "Act1:" at the start of a
    // name as a protocol. Absolute paths never look like that, so the encoder is run from the
    // scratch folder with bare names.
    writeWav(input(), {.frames = 4410});

    // With sh -c the next two words become $0 and $1. The encoder is exec'd from inside scratch
    // with bare file names.
    const ChildResult result =
        run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -o Act1:Overture.aac in.wav",
             scratch().string(), kFaac});

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // The output is checked where the colon name puts it within scratch. A bit rate of 0 skips the
    // rate check.
    expectAdtsStream(scratch() / "Act1:Overture.aac", 44100, 2, 4410, 0);
}

TEST_F(FaacTest, RejectedInputLeavesAnExistingOutputAlone) {
    // The input is judged before the output is opened, so an earlier rip's file survives a bad
    // input instead of being truncated and deleted.
    writeFile(input(), "not audio");
    // Stands for a file from an earlier rip.
    writeFile(output(), "earlier rip");

    const ChildResult result = runFaac({"-o", output().string(), input().string()});

    EXPECT_NE(result.exitCode, 0);
    // Unchanged means neither truncated nor removed.
    EXPECT_EQ(readFile(output()), "earlier rip");
}

TEST_F(FaacTest, ReplacesAnExistingOutputFile) {
    writeWav(input(), {.frames = 44100});
    // A megabyte, far more than one second encodes to. Any leftover tail would push the measured
    // bit rate far past 128 kbps.
    writeFile(output(), std::string(1 << 20, 'x'));

    const ChildResult result = runFaac({"-o", output().string(), input().string()});

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    expectAdtsStream(output(), 44100, 2, 44100, 128);
}

TEST_F(FaacTest, WriteFailurePartwayRemovesTheOutput) {
    // A file size limit stands in for a full disk: the first blocks of output are written, then
    // writing fails. dash counts `ulimit -f` in 512-byte blocks and bash in 1024-byte blocks;
    // either limit is well below the ~130 KB this input encodes to.
    writeWav(input(), {.frames = 8 * 44100});

    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // encoder. The ignored disposition survives exec. The paths arrive as $0, $1 and $2.
    const ChildResult result =
        run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64 && exec \"$0\" -o \"$1\" \"$2\"", kFaac,
             output().string(), input().string()});

    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.standardError.find("write failed"), std::string::npos) << result.standardError;
    // The partial file must be removed, not left truncated.
    EXPECT_FALSE(fs::exists(output()));
}

// Where process `pid` stands in `file`, read from /proc, or nothing when it has no descriptor open
// on that file.
std::optional<std::uint64_t> readPositionIn(pid_t pid, const fs::path& file) {
    // Linux-specific: each entry in fd is a symlink to what the descriptor has open, and fdinfo
    // holds its offset.
    const fs::path process = "/proc/" + std::to_string(pid);
    std::error_code listError;
    // If the process is gone the listing fails quietly and the loop never runs, giving nullopt.
    for (const auto& descriptor : fs::directory_iterator(process / "fd", listError)) {
        std::error_code linkError;
        // Targets are absolute, resolved paths, so `file` must be canonical to match. An
        // unreadable link is skipped.
        if (fs::read_symlink(descriptor.path(), linkError) != file || linkError) {
            continue;
        }
        std::ifstream info(process / "fdinfo" / descriptor.path().filename());
        for (std::string field; info >> field;) {
            // fdinfo lists "pos:" followed by the offset in bytes.
            if (field == "pos:") {
                std::uint64_t position = 0;
                info >> position;
                return position;
            }
        }
    }
    return std::nullopt;
}

TEST_F(FaacTest, OutputReachesDiskWhileInputIsStillBeingRead) {
    // The progress bar reads the output's size, so the encoder has to write as it goes rather
    // than at the end. Watching the size alone cannot tell the two apart, since a final burst of
    // writes also passes through intermediate sizes. So the encoder is frozen the moment its
    // output first has bytes in it, and its read position in the input must then be short of the
    // end. Twenty seconds of audio leave ample margin: the first 32 KB write comes after about two
    // of them.
    constexpr std::uint64_t kFrames = 20 * 44100;
    writeWav(input(), {.frames = kFrames});
    // Canonical, so it compares equal to the targets of the /proc links.
    const fs::path in = fs::canonical(input());
    // 882000 frames × 4 bytes plus the 44-byte header: 3528044 bytes.
    const std::uint64_t inputSize = fs::file_size(in);

    // Started directly rather than through runChild, so the test can watch and stop the process
    // while it runs.
    const pid_t child = startChild({kFaac, "-o", output().string(), in.string()},
                                   scratch() / "child.stdout", scratch() / "child.stderr");
    std::optional<std::uint64_t> positionAtFirstOutput;
    bool frozen = false;
    int status = 0;
    for (;;) {
        // A poll, not a wait: the loop ends once the child has exited or waitpid fails for a
        // reason other than a signal.
        const pid_t changed = waitpid(child, &status, WNOHANG);
        if (changed == child || (changed < 0 && errno != EINTR)) {
            break;
        }
        // Until the encoder creates its output, file_size fails and sets this code.
        std::error_code noFileYet;
        const std::uintmax_t outputSize = fs::file_size(output(), noFileYet);
        // Freezes only once, at the first sight of output bytes.
        if (!frozen && !noFileYet && outputSize > 0) {
            kill(child, SIGSTOP);
            // WUNTRACED returns once the child is stopped. If it exited first, the status reports
            // that and the loop ends.
            if (waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) {
                break; // It ended before the signal arrived; status holds how.
            }
            frozen = true;
            // Read while the child is stopped, so the position cannot move between the output
            // check and this read.
            positionAtFirstOutput = readPositionIn(child, in);
            kill(child, SIGCONT);
        }
        // A short poll interval, so the first bytes of output are caught soon after they appear.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // The status is from the last wait, which reports the exit once the child has finished.
    ASSERT_EQ(exitCodeOf(status), 0) << readFile(scratch() / "child.stderr");
    ASSERT_TRUE(frozen) << "the encoder finished before its output was seen";
    ASSERT_TRUE(positionAtFirstOutput.has_value()) << "the input was already closed";
    // A position short of the file size proves output was written while input remained unread.
    EXPECT_LT(*positionAtFirstOutput, inputSize);
    expectAdtsStream(output(), 44100, 2, kFrames, 128);
}

} // namespace
