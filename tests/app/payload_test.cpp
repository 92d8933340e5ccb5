#include "app/app.h"
#include "app/payload.h"
#include "platform/cd/cd_devices.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace velunor::app {
namespace {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::runChild;
using test_support::ScopedEnvironment;
using test_support::TempDir;

// The build's own files, which the payload must carry byte for byte.
const std::map<std::string, fs::path> kBuiltFiles = {
    {"akrip32.exe", VELUNOR_BUILT_AKRIP32_EXE}, {"akrip32.dll", VELUNOR_BUILT_AKRIP32_DLL},
    {"lame.exe", VELUNOR_BUILT_LAME},           {"mppenc.exe", VELUNOR_BUILT_MPCENC},
    {"faac.exe", VELUNOR_BUILT_FAAC},           {"flac.exe", VELUNOR_BUILT_FLAC},
    {"opusenc.exe", VELUNOR_BUILT_OPUSENC},
};

std::vector<unsigned char> bytesOf(const PayloadFile& file) {
    return {file.bytes.begin(), file.bytes.end()};
}

TEST(PayloadTest, CarriesTheBuildsFilesInTableOrder) {
    const std::vector<std::string> order = {"akrip32.exe", "akrip32.dll", "lame.exe",
                                            "mppenc.exe",  "faac.exe",    "flac.exe",
                                            "opusenc.exe"};
    ASSERT_EQ(Payload().size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const PayloadFile& file = Payload()[i];
        EXPECT_EQ(file.name, order[i]);
        const fs::path built = kBuiltFiles.at(order[i]);
        EXPECT_EQ(file.bytes.size(), fs::file_size(built)) << built;
        EXPECT_TRUE(bytesOf(file) == test_support::readFileBytes(built)) << built;
    }
}

// Start-up writes the payload into a fresh WorkDir; the tests run it there.
class WrittenPayloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        environment_.set("TMPDIR", tmp_.path().string());
        // Discovery finds no drive and keeps its message to itself.
        platform::OpticalDriveSources noDrives;
        noDrives.sysClassBlock = tmp_ / "no-sys";
        noDrives.devDirectory = tmp_ / "no-dev";
        app_.drives().cdAudio = drives::CdAudioService(noDrives);
        app_.drives().showErrorMessage = [](std::string_view, std::string_view) {};
        app_.startUp();
        workDir_ = app_.state().WorkDir;
        ASSERT_FALSE(workDir_.empty());
    }

    void TearDown() override { app_.shutDown(); }

    test_support::ChildResult runInWorkDir(std::vector<std::string> argv) {
        argv[0] = (workDir_ / argv[0]).string();
        ChildOptions options;
        options.workingDirectory = workDir_;
        options.environment["VELUNOR_CD_IMAGES"] = std::nullopt;
        return runChild(argv, options);
    }

    TempDir tmp_;
    ScopedEnvironment environment_;
    App app_;
    fs::path workDir_;
};

TEST_F(WrittenPayloadTest, FilesAreTheEmbeddedBytesForTheOwnerOnly) {
    for (const PayloadFile& file : Payload()) {
        const fs::path written = workDir_ / file.name;
        struct stat info {};
        ASSERT_EQ(stat(written.c_str(), &info), 0) << written;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << written;
        EXPECT_TRUE(test_support::readFileBytes(written) == bytesOf(file)) << written;
    }
}

TEST_F(WrittenPayloadTest, ExtractorRunsFromWorkDirWithItsLibrary) {
    platform::OpticalDriveSources noImages = platform::systemOpticalDriveSources();
    noImages.imageList.clear();
    if (!platform::listOpticalDrives(noImages).empty())
        GTEST_SKIP() << "this machine has an optical drive";
    const auto result = runInWorkDir({"akrip32.exe", "0", "0"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.output.find("Could not get handle to CD"), std::string::npos)
        << result.output << result.errors;
}

TEST_F(WrittenPayloadTest, EncodersRunFromWorkDir) {
    const auto lame = runInWorkDir({"lame.exe", "--version"});
    EXPECT_EQ(lame.exitStatus, 0);
    EXPECT_NE(lame.output.find("LAME"), std::string::npos) << lame.output;

    const auto mppenc = runInWorkDir({"mppenc.exe"});
    EXPECT_NE(mppenc.errors.find("MPC Encoder"), std::string::npos) << mppenc.errors;

    const auto faac = runInWorkDir({"faac.exe"});
    EXPECT_NE(faac.exitStatus, 0);
    EXPECT_NE(faac.exitStatus, -1) << "faac.exe crashed";
    EXPECT_FALSE(faac.errors.empty());

    const auto flac = runInWorkDir({"flac.exe", "--version"});
    EXPECT_EQ(flac.exitStatus, 0) << flac.errors;
    EXPECT_NE(flac.output.find("flac"), std::string::npos) << flac.output;

    const auto opusenc = runInWorkDir({"opusenc.exe", "--version"});
    EXPECT_EQ(opusenc.exitStatus, 0) << opusenc.errors;
    EXPECT_NE(opusenc.output.find("opusenc"), std::string::npos) << opusenc.output;
}

TEST_F(WrittenPayloadTest, AacEncoderMakesAnAacFileThatFfprobeReads) {
    const auto sox = runChild({"/usr/bin/sox", "-n", "-r", "44100", "-c", "2", "-b", "16",
                               (workDir_ / "track.wav").string(), "synth", "1", "sine", "440"});
    ASSERT_EQ(sox.exitStatus, 0) << sox.errors;
    const auto faac = runInWorkDir({"faac.exe", "-o", "track.aac", "track.wav"});
    ASSERT_EQ(faac.exitStatus, 0) << faac.errors;
    const auto probe =
        runChild({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                  "default=noprint_wrappers=1:nokey=1", (workDir_ / "track.aac").string()});
    EXPECT_EQ(probe.exitStatus, 0) << probe.errors;
    EXPECT_EQ(probe.output, "aac\n");
}

} // namespace
} // namespace velunor::app
