// Tags written into files the real encoders made (lame, mpcenc, our
// faac.exe, flac and opusenc, on one second of a tone), read back by
// ffprobe and mutagen, and files that cannot be tagged left byte for byte
// as they were.
#include "tags/tags.h"
#include "tests/support/child_process.h"
#include "tests/support/tag_readers.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velunor::tags {
namespace {

namespace fs = std::filesystem;
using base::Format;
using test_support::TagKind;
using test_support::TagMap;
using test_support::TempDir;

std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The fields of a track's tags, and the name each reader gives each of them
// in each kind of tag: the names MusicBrainz Picard writes.
enum class Field { Track, Album, AlbumArtist, Title, Artist, Isrc, Barcode, DiscId };

// ffprobe's name of the ID3v2 field, its frame (as mutagen names it), its
// APEv2 key (the same for both readers) and its Vorbis comment name
// (ffprobe's in lower case, where ffmpeg maps a few to its own names).
struct FieldNames {
    Field field;
    const char* id3Ffprobe;
    const char* id3Frame;
    const char* apeKey;
    const char* vorbisName;
    const char* vorbisFfprobe;
};
constexpr FieldNames kFieldNames[] = {
    {Field::Track, "track", "TRCK", "Track", "TRACKNUMBER", "track"},
    {Field::Album, "album", "TALB", "Album", "ALBUM", "album"},
    {Field::AlbumArtist, "album_artist", "TPE2", "Album Artist", "ALBUMARTIST", "album_artist"},
    {Field::Title, "title", "TIT2", "Title", "TITLE", "title"},
    {Field::Artist, "artist", "TPE1", "Artist", "ARTIST", "artist"},
    {Field::Isrc, "TSRC", "TSRC", "ISRC", "ISRC", "isrc"},
    {Field::Barcode, "BARCODE", "TXXX:BARCODE", "Barcode", "BARCODE", "barcode"},
    {Field::DiscId, "MusicBrainz Disc Id", "TXXX:MusicBrainz Disc Id", "MUSICBRAINZ_DISCID",
     "MUSICBRAINZ_DISCID", "musicbrainz_discid"},
};

std::string nameOf(Field field, TagKind kind, bool mutagen) {
    for (const auto& names : kFieldNames)
        if (names.field == field) {
            if (kind == TagKind::Vorbis)
                return mutagen ? names.vorbisName : names.vorbisFfprobe;
            return kind == TagKind::Ape ? names.apeKey
                   : mutagen            ? names.id3Frame
                                        : names.id3Ffprobe;
        }
    return {};
}

TagKind kindOf(Format format) {
    switch (format) {
    case Format::Mpc:
        return TagKind::Ape;
    case Format::Flac:
    case Format::Opus:
        return TagKind::Vorbis;
    default:
        return TagKind::Id3v2;
    }
}

// What each reader must find, and nothing else. A Vorbis comment keeps the
// track's number and the disc's count apart, the count under both names
// that Picard writes.
TagMap expectedBy(const std::map<Field, std::string>& fields, TagKind kind, bool mutagen) {
    TagMap tags;
    if (mutagen && kind == TagKind::Id3v2)
        tags["ID3v2"] = "2.4";
    for (const auto& [field, value] : fields) {
        const auto slash = value.find('/');
        if (kind == TagKind::Vorbis && field == Field::Track && slash != std::string::npos) {
            tags[nameOf(field, kind, mutagen)] = value.substr(0, slash);
            for (const char* total : {"TRACKTOTAL", "TOTALTRACKS"})
                tags[mutagen ? total : test_support::lowerCase(total)] = value.substr(slash + 1);
            continue;
        }
        tags[nameOf(field, kind, mutagen)] = value;
    }
    return tags;
}

// What ffprobe shows of the file's tags: for a Vorbis comment, FLAC's among
// the container's tags and Opus's among its stream's, by lower-case name.
TagMap ffprobeTagsOf(const fs::path& file, TagKind kind) {
    if (kind != TagKind::Vorbis)
        return test_support::ffprobeTags(file);
    TagMap lower;
    for (const auto& [name, value] : test_support::ffprobeTags(file, true))
        lower[test_support::lowerCase(name)] = value;
    return lower;
}

// Every field, in CD-Text's Latin-1 range (decoded to UTF-8 before it gets
// here); the track has no performer of its own.
const TrackTags kUmlauts{.number = 1,
                         .count = 9,
                         .album = "Grüße aus Köln",
                         .albumPerformer = "Die Ärzte",
                         .title = "Über äöüß ÄÖÜ é",
                         .isrc = "DEA620100001",
                         .catalogNumber = "4006381333931",
                         .discId = "xUp1F2NkfP8s8jaeFn_Av3jNEI4-"};

// Where the last frame of a FLAC file begins, as the reference decoder's
// analysis finds it.
std::optional<std::uintmax_t> lastFlacFrameStart(const fs::path& file) {
    const auto analysis =
        test_support::runChild({VELUNOR_FLAC, "--analyze", "--silent", "--stdout", file.string()});
    const auto at = analysis.output.rfind("\nframe=");
    const auto offset = analysis.output.find("offset=", at);
    if (analysis.exitStatus != 0 || at == std::string::npos || offset == std::string::npos)
        return std::nullopt;
    return std::stoull(analysis.output.substr(offset + 7));
}

struct EncodedFile {
    Format format;
    const char* name; // as the encoder leaves it in WorkDir
};
constexpr EncodedFile kEncoded[] = {{Format::Mp3, "track.mp3"},
                                    {Format::Mpc, "track.mpc"},
                                    {Format::Aac, "track.aac"},
                                    {Format::Flac, "track.flac"},
                                    {Format::Opus, "track.opus"}};

// One second of a tone, made into track.wav once and encoded as the jobs
// encode it; every test tags copies.
class TagsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        encoded_ = std::make_unique<TempDir>();
        const fs::path folder = encoded_->path();
        const std::vector<std::vector<std::string>> commands = {
            {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
             "-ac", "2", "-ar", "44100", "track.wav"},
            {VELUNOR_LAME, "--quiet", "-b", "128", "track.wav", "track.mp3"},
            {VELUNOR_MPCENC, "--silent", "--radio", "--overwrite", "track.wav", "track.mpc"},
            {VELUNOR_FAAC, "-o", "track.aac", "track.wav"},
            {VELUNOR_FLAC, "--silent", "--verify", "-o", "track.flac", "track.wav"},
            {VELUNOR_OPUSENC, "--quiet", "--vbr", "--bitrate", "128", "track.wav", "track.opus"},
        };
        for (const auto& command : commands) {
            const auto result = test_support::runChild(command, {folder, {}});
            ASSERT_EQ(result.exitStatus, 0) << command[0] << ": " << result.errors;
        }
    }
    static void TearDownTestSuite() { encoded_.reset(); }

    // A fresh copy of the encoder's file in a folder of its own.
    fs::path copyOf(const char* name) {
        const fs::path copy = folder_ / name;
        fs::copy_file(encoded_->path() / name, copy);
        return copy;
    }
    static fs::path encoded(const char* name) { return encoded_->path() / name; }

    TempDir folder_;
    static inline std::unique_ptr<TempDir> encoded_;
};

TEST_F(TagsTest, EachReaderFindsExactlyTheFieldsWrittenByteForByteAndTheAudioIsUnchanged) {
    struct TagSet {
        const char* name;
        TrackTags tags;
        std::map<Field, std::string> expected;
    };
    const TagSet sets[] = {
        // A disc that says nothing about itself: the number and the count,
        // and no "Unknown" anything.
        {"number and count only", {.number = 3, .count = 12}, {{Field::Track, "3/12"}}},
        {"count unknown", {.number = 7}, {{Field::Track, "7"}}},
        // The track has no performer of its own, so the album's is its
        // artist.
        {"umlauts",
         kUmlauts,
         {{Field::Track, "1/9"},
          {Field::Album, "Grüße aus Köln"},
          {Field::AlbumArtist, "Die Ärzte"},
          {Field::Title, "Über äöüß ÄÖÜ é"},
          {Field::Artist, "Die Ärzte"},
          {Field::Isrc, "DEA620100001"},
          {Field::Barcode, "4006381333931"},
          {Field::DiscId, "xUp1F2NkfP8s8jaeFn_Av3jNEI4-"}}},
        // What a shell or the batch interpreter would take for syntax.
        {"hostile characters",
         {.number = 12,
          .count = 12,
          .album = "\" & % ^ > | ! '",
          .title = "$(id)",
          .performer = "a\"b & %PATH% ^> | !x 'y' `id`"},
         {{Field::Track, "12/12"},
          {Field::Album, "\" & % ^ > | ! '"},
          {Field::Title, "$(id)"},
          {Field::Artist, "a\"b & %PATH% ^> | !x 'y' `id`"}}},
    };
    for (const auto& encodedFile : kEncoded) {
        const std::string pcm = test_support::decodedPcm(encoded(encodedFile.name));
        ASSERT_FALSE(pcm.empty());
        for (const auto& set : sets) {
            SCOPED_TRACE(std::string(encodedFile.name) + ", " + set.name);
            const fs::path file = copyOf(encodedFile.name);
            ASSERT_TRUE(WriteTags(file, encodedFile.format, set.tags));
            const TagKind kind = kindOf(encodedFile.format);
            EXPECT_EQ(ffprobeTagsOf(file, kind), expectedBy(set.expected, kind, false));
            EXPECT_EQ(test_support::mutagenTags(file, kind), expectedBy(set.expected, kind, true));
            EXPECT_TRUE(test_support::decodedPcm(file) == pcm);
            // Only the tagged file, no draft beside it.
            EXPECT_EQ(filesIn(folder_.path()), std::set<std::string>{encodedFile.name});
            fs::remove(file);
        }
    }
}

TEST_F(TagsTest, ASecondTaggingReplacesTheFirstInsteadOfAddingToIt) {
    const TrackTags numberOnly{.number = 4, .count = 5};
    for (const auto& encodedFile : kEncoded) {
        SCOPED_TRACE(encodedFile.name);
        const fs::path once = copyOf(encodedFile.name);
        ASSERT_TRUE(WriteTags(once, encodedFile.format, numberOnly));
        const auto onceBytes = test_support::readFileBytes(once);
        ASSERT_TRUE(WriteTags(once, encodedFile.format, kUmlauts));
        ASSERT_TRUE(WriteTags(once, encodedFile.format, numberOnly));
        EXPECT_EQ(ffprobeTagsOf(once, kindOf(encodedFile.format)),
                  expectedBy({{Field::Track, "4/5"}}, kindOf(encodedFile.format), false));
        EXPECT_TRUE(test_support::readFileBytes(once) == onceBytes);
        fs::remove(once);
    }
}

TEST_F(TagsTest, AFileThatIsNoWholeStreamStaysByteForByteAndTheResultIsFalse) {
    const TrackTags tags{.number = 1, .count = 2, .album = "Album", .title = "Song"};
    struct Damage {
        const char* name;
        std::function<void(const fs::path&)> apply;
    };
    const Damage damages[] = {
        {"empty", [](const fs::path& file) { fs::resize_file(file, 0); }},
        // Shorter than any encoder's first frame.
        {"cut within the first frame", [](const fs::path& file) { fs::resize_file(file, 100); }},
        {"garbage",
         [](const fs::path& file) {
             std::ofstream out(file, std::ios::binary | std::ios::trunc);
             for (int i = 0; i < 500; ++i)
                 out << "not audio at all";
         }},
    };
    for (const auto& encodedFile : kEncoded) {
        for (const auto& damage : damages) {
            SCOPED_TRACE(std::string(encodedFile.name) + ", " + damage.name);
            const fs::path file = copyOf(encodedFile.name);
            damage.apply(file);
            const auto before = test_support::readFileBytes(file);
            EXPECT_FALSE(WriteTags(file, encodedFile.format, tags));
            EXPECT_TRUE(test_support::readFileBytes(file) == before);
            EXPECT_EQ(filesIn(folder_.path()), std::set<std::string>{encodedFile.name});
            fs::remove(file);
        }
    }
    // An AAC stream cut in its middle ends in half a frame, an Ogg stream
    // without its last page, a FLAC stream in half a frame or, cut at a
    // frame's end, short of the samples its STREAMINFO counts.
    for (const auto& encodedFile : kEncoded) {
        if (encodedFile.format == Format::Mp3 || encodedFile.format == Format::Mpc)
            continue;
        SCOPED_TRACE(encodedFile.name);
        const fs::path file = copyOf(encodedFile.name);
        fs::resize_file(file, fs::file_size(file) / 2);
        const auto cut = test_support::readFileBytes(file);
        EXPECT_FALSE(WriteTags(file, encodedFile.format, tags));
        EXPECT_TRUE(test_support::readFileBytes(file) == cut);
        fs::remove(file);
    }
    const fs::path flac = copyOf("track.flac");
    const auto lastFrame = lastFlacFrameStart(flac);
    ASSERT_TRUE(lastFrame);
    fs::resize_file(flac, *lastFrame);
    EXPECT_FALSE(WriteTags(flac, Format::Flac, tags));
    EXPECT_EQ(fs::file_size(flac), *lastFrame);
}

// The front cover goes into FLAC's picture block and into Opus's comment
// as the same block, told JPEG or PNG by its first bytes; bytes of no
// picture format go nowhere, and a second tagging keeps one cover.
TEST_F(TagsTest, TheFrontCoverIsAPictureBlockOfFlacAndOpus) {
    const auto bytesOf = [](std::string_view text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    struct Cover {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string picture; // what mutagen reads as PICTURE:3
    };
    const Cover covers[] = {
        {"PNG", bytesOf(std::string_view("\x89PNG\r\n\x1a\n\0\0\0\rIHDR pixels", 23)),
         "image/png 23 "},
        {"JPEG", bytesOf("\xFF\xD8\xFF\xE0 a JPEG's bytes \xFF\xD9"), "image/jpeg 22 "},
        {"neither", bytesOf("GIF89a and so on"), ""},
    };
    for (const auto& encodedFile : kEncoded) {
        if (kindOf(encodedFile.format) != TagKind::Vorbis)
            continue;
        for (const auto& cover : covers) {
            SCOPED_TRACE(std::string(encodedFile.name) + ", " + cover.name);
            const fs::path file = copyOf(encodedFile.name);
            const TrackTags tags{.number = 2, .count = 3, .frontCover = cover.bytes};
            ASSERT_TRUE(WriteTags(file, encodedFile.format, tags));
            ASSERT_TRUE(WriteTags(file, encodedFile.format, tags));
            TagMap read = test_support::mutagenTags(file, TagKind::Vorbis);
            const std::string picture = read.contains("PICTURE:3") ? read["PICTURE:3"] : "";
            read.erase("PICTURE:3");
            EXPECT_EQ(read, expectedBy({{Field::Track, "2/3"}}, TagKind::Vorbis, true));
            EXPECT_EQ(picture.substr(0, cover.picture.size()), cover.picture);
            EXPECT_EQ(picture.empty(), cover.picture.empty()) << picture;
            fs::remove(file);
        }
    }
}

TEST_F(TagsTest, WavIsNeverTouched) {
    const fs::path wav = folder_ / "track.wav";
    fs::copy_file(encoded("track.wav"), wav);
    const auto before = test_support::readFileBytes(wav);
    EXPECT_FALSE(WriteTags(wav, Format::Wav, {.number = 1, .count = 1, .album = "Album"}));
    EXPECT_TRUE(test_support::readFileBytes(wav) == before);
    EXPECT_EQ(filesIn(folder_.path()), std::set<std::string>{"track.wav"});
}

// A disk that fills up while the tagged file is written: the process may
// write no file larger than half the encoder's, so the new file fails
// partway. (FLAC and Opus keep room for tags in their headers, so a tagged
// file of theirs is no larger than the encoder's.)
TEST_F(TagsTest, AFullDiskLeavesTheEncodersFileAsItWasAndNoDraft) {
    for (const auto& encodedFile : kEncoded) {
        SCOPED_TRACE(encodedFile.name);
        const fs::path file = copyOf(encodedFile.name);
        const auto before = test_support::readFileBytes(file);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit limit = old;
        limit.rlim_cur = before.size() / 2;
        // Past the limit a write fails with EFBIG instead of ending us.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const bool written =
            WriteTags(file, encodedFile.format, {.number = 1, .count = 1, .album = "Album"});
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(written);
        EXPECT_TRUE(test_support::readFileBytes(file) == before);
        EXPECT_EQ(filesIn(folder_.path()), std::set<std::string>{encodedFile.name});
        fs::remove(file);
    }
}

TEST_F(TagsTest, AReadOnlyFolderLeavesTheFileAsItWas) {
    const fs::path file = copyOf("track.mp3");
    const auto before = test_support::readFileBytes(file);
    fs::permissions(folder_.path(), fs::perms(0555));
    if (access(folder_.path().c_str(), W_OK) == 0) {
        fs::permissions(folder_.path(), fs::perms(0755));
        GTEST_SKIP() << "a read-only folder takes new files from this user (root)";
    }
    EXPECT_FALSE(WriteTags(file, Format::Mp3, {.number = 1, .count = 1}));
    fs::permissions(folder_.path(), fs::perms(0755));
    EXPECT_TRUE(test_support::readFileBytes(file) == before);
    EXPECT_EQ(filesIn(folder_.path()), std::set<std::string>{"track.mp3"});
}

TEST_F(TagsTest, TheTaggedFileKeepsTheEncodersFileMode) {
    const fs::path file = copyOf("track.mpc");
    fs::permissions(file, fs::perms(0640));
    ASSERT_TRUE(WriteTags(file, Format::Mpc, {.number = 1, .count = 1}));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
}

} // namespace
} // namespace velunor::tags
