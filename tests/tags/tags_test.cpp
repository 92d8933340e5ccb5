// Tags written into files the real encoders made (lame, mpcenc and our
// faac.exe, on one second of a tone), read back by ffprobe and mutagen, and
// files that cannot be tagged left byte for byte as they were.
#include "tags/tags.h"
#include "tests/support/child_process.h"
#include "tests/support/tag_readers.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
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
enum class Field {
    Track,
    Disc,
    Album,
    AlbumArtist,
    Title,
    Artist,
    Date,
    Isrc,
    Barcode,
    ReleaseId,
    ReleaseGroupId,
    AlbumArtistId,
    ArtistId,
    ReleaseTrackId,
    RecordingId,
    DiscId,
    Cover,
};

// ffprobe's name of the ID3v2 field, its frame (as mutagen names it), and
// its APEv2 key (the same for both readers).
struct FieldNames {
    Field field;
    const char* id3Ffprobe;
    const char* id3Frame;
    const char* apeKey;
};
constexpr FieldNames kFieldNames[] = {
    {Field::Track, "track", "TRCK", "Track"},
    {Field::Disc, "disc", "TPOS", "Disc"},
    {Field::Album, "album", "TALB", "Album"},
    {Field::AlbumArtist, "album_artist", "TPE2", "Album Artist"},
    {Field::Title, "title", "TIT2", "Title"},
    {Field::Artist, "artist", "TPE1", "Artist"},
    {Field::Date, "date", "TDRC", "Year"},
    {Field::Isrc, "TSRC", "TSRC", "ISRC"},
    {Field::Barcode, "BARCODE", "TXXX:BARCODE", "Barcode"},
    {Field::ReleaseId, "MusicBrainz Album Id", "TXXX:MusicBrainz Album Id", "MUSICBRAINZ_ALBUMID"},
    {Field::ReleaseGroupId, "MusicBrainz Release Group Id", "TXXX:MusicBrainz Release Group Id",
     "MUSICBRAINZ_RELEASEGROUPID"},
    {Field::AlbumArtistId, "MusicBrainz Album Artist Id", "TXXX:MusicBrainz Album Artist Id",
     "MUSICBRAINZ_ALBUMARTISTID"},
    {Field::ArtistId, "MusicBrainz Artist Id", "TXXX:MusicBrainz Artist Id",
     "MUSICBRAINZ_ARTISTID"},
    {Field::ReleaseTrackId, "MusicBrainz Release Track Id", "TXXX:MusicBrainz Release Track Id",
     "MUSICBRAINZ_RELEASETRACKID"},
    {Field::RecordingId, nullptr, "UFID:http://musicbrainz.org", "MUSICBRAINZ_TRACKID"},
    {Field::DiscId, "MusicBrainz Disc Id", "TXXX:MusicBrainz Disc Id", "MUSICBRAINZ_DISCID"},
    // A picture is no text tag to ffprobe.
    {Field::Cover, nullptr, "APIC:", "Cover Art (Front)"},
};

std::string nameOf(Field field, TagKind kind, bool mutagen) {
    for (const auto& names : kFieldNames)
        if (names.field == field)
            return kind == TagKind::Ape ? names.apeKey
                   : mutagen            ? names.id3Frame
                                        : (names.id3Ffprobe ? names.id3Ffprobe : "");
    return {};
}

TagKind kindOf(Format format) {
    return format == Format::Mp3 ? TagKind::Id3v2 : TagKind::Ape;
}

// What each reader must find, and nothing else. Where ffprobe has no name
// for a field (ID3's UFID and pictures), it shows nothing for it; of a
// field of several values it shows the first.
TagMap expectedBy(const std::map<Field, std::string>& fields, TagKind kind, bool mutagen) {
    TagMap tags;
    if (mutagen && kind == TagKind::Id3v2)
        tags["ID3v2"] = "2.4";
    for (const auto& [field, value] : fields) {
        const bool pictureToFfprobe = field == Field::Cover && !mutagen;
        if (const std::string name = nameOf(field, kind, mutagen);
            !name.empty() && !pictureToFfprobe)
            tags[name] = mutagen ? value : value.substr(0, value.find(" / "));
    }
    return tags;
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

struct EncodedFile {
    Format format;
    const char* name; // as the encoder leaves it in WorkDir
};
constexpr EncodedFile kEncoded[] = {
    {Format::Mp3, "track.mp3"}, {Format::Mpc, "track.mpc"}, {Format::Aac, "track.aac"}};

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
            {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=16x16", "-frames",
             "1", "cover.jpg"},
            {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=blue:s=16x16", "-frames",
             "1", "cover.png"},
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

    // A picture made beside the encoded files, and what mutagen says of it
    // in each kind of tag.
    static CoverPicture cover(const char* name, const char* mimeType) {
        return {mimeType, test_support::readFileBytes(encoded(name))};
    }
    static std::string sha1Of(const char* name) {
        const auto result = test_support::runChild({"/usr/bin/sha1sum", encoded(name).string()});
        return result.output.substr(0, 40);
    }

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
        // Everything MusicBrainz knows of a release of two discs, texts in
        // any script, several artists in a credit, and a cover.
        {"a release from MusicBrainz",
         {.number = 2,
          .count = 11,
          .album = "Álbum «Ω» 日本",
          .albumPerformer = "Artist A & Artist B",
          .title = "שלום ‏title \"%^&|",
          .performer = "Artist A feat. C",
          .isrc = "USRC17607839",
          .catalogNumber = "0724384260125",
          .discId = "xUp1F2NkfP8s8jaeFn_Av3jNEI4-",
          .date = "1997-05-21",
          .discNumber = 1,
          .discCount = 2,
          .releaseId = "d5bb1d6d-3a38-4b22-9dc3-6b36c5a8c3b7",
          .releaseGroupId = "0b7c1a40-7d1c-3b35-9a6d-1b0f4f4b1e1a",
          .recordingId = "8f3471b5-7e6a-48da-86a9-c1c07a0f47ae",
          .releaseTrackId = "4a5d1c5f-0f2e-4c0a-9a3a-2f1f3d5e6b7c",
          .albumArtistIds = {"a74b1b7f-71a5-4011-9441-d0b5e4122711",
                             "b10bbbfc-cf9e-42e0-be17-e2c3e1d2600d"},
          .artistIds = {"a74b1b7f-71a5-4011-9441-d0b5e4122711"},
          .cover = cover("cover.jpg", "image/jpeg")},
         {{Field::Track, "2/11"},
          {Field::Disc, "1/2"},
          {Field::Album, "Álbum «Ω» 日本"},
          {Field::AlbumArtist, "Artist A & Artist B"},
          {Field::Title, "שלום ‏title \"%^&|"},
          {Field::Artist, "Artist A feat. C"},
          {Field::Date, "1997-05-21"},
          {Field::Isrc, "USRC17607839"},
          {Field::Barcode, "0724384260125"},
          {Field::ReleaseId, "d5bb1d6d-3a38-4b22-9dc3-6b36c5a8c3b7"},
          {Field::ReleaseGroupId, "0b7c1a40-7d1c-3b35-9a6d-1b0f4f4b1e1a"},
          {Field::AlbumArtistId,
           "a74b1b7f-71a5-4011-9441-d0b5e4122711 / b10bbbfc-cf9e-42e0-be17-e2c3e1d2600d"},
          {Field::ArtistId, "a74b1b7f-71a5-4011-9441-d0b5e4122711"},
          {Field::ReleaseTrackId, "4a5d1c5f-0f2e-4c0a-9a3a-2f1f3d5e6b7c"},
          {Field::RecordingId, "8f3471b5-7e6a-48da-86a9-c1c07a0f47ae"},
          {Field::DiscId, "xUp1F2NkfP8s8jaeFn_Av3jNEI4-"},
          {Field::Cover, "cover.jpg"}}},
        {"a PNG cover",
         {.number = 1, .count = 1, .cover = cover("cover.png", "image/png")},
         {{Field::Track, "1/1"}, {Field::Cover, "cover.png"}}},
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
            std::map<Field, std::string> expected = set.expected;
            // The cover by the picture file it came from: its type (3, the
            // front cover) and MIME type in ID3v2, Picard's item name in APEv2.
            if (expected.contains(Field::Cover)) {
                const std::string picture = expected[Field::Cover];
                const bool png = picture.ends_with(".png");
                const std::string sha1 = sha1Of(picture.c_str());
                expected[Field::Cover] =
                    kind == TagKind::Ape
                        ? std::string("Cover Art (Front).") + (png ? "png " : "jpg ") + sha1
                        : std::string(png ? "image/png" : "image/jpeg") + " 3 " + sha1;
            }
            EXPECT_EQ(test_support::ffprobeTags(file), expectedBy(expected, kind, false));
            EXPECT_EQ(test_support::mutagenTags(file, kind), expectedBy(expected, kind, true));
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
        EXPECT_EQ(test_support::ffprobeTags(once),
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
    // An AAC stream cut in its middle ends in half a frame.
    const fs::path aac = copyOf("track.aac");
    fs::resize_file(aac, fs::file_size(aac) / 2);
    const auto cut = test_support::readFileBytes(aac);
    EXPECT_FALSE(WriteTags(aac, Format::Aac, tags));
    EXPECT_TRUE(test_support::readFileBytes(aac) == cut);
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
// write no file larger than the encoder's, so the new file fails partway.
TEST_F(TagsTest, AFullDiskLeavesTheEncodersFileAsItWasAndNoDraft) {
    for (const auto& encodedFile : kEncoded) {
        SCOPED_TRACE(encodedFile.name);
        const fs::path file = copyOf(encodedFile.name);
        const auto before = test_support::readFileBytes(file);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit limit = old;
        limit.rlim_cur = before.size();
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
