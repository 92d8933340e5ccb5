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

// ffprobe's name of the ID3v2 field, its frame (as mutagen names it), its
// APEv2 key (the same for both readers) and its Vorbis comment name (as
// mutagen names it, and ffprobe's in lower case, where ffmpeg maps a few to
// its own names).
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
    {Field::Disc, "disc", "TPOS", "Disc", "DISCNUMBER", "disc"},
    {Field::Album, "album", "TALB", "Album", "ALBUM", "album"},
    {Field::AlbumArtist, "album_artist", "TPE2", "Album Artist", "ALBUMARTIST", "album_artist"},
    {Field::Title, "title", "TIT2", "Title", "TITLE", "title"},
    {Field::Artist, "artist", "TPE1", "Artist", "ARTIST", "artist"},
    {Field::Date, "date", "TDRC", "Year", "DATE", "date"},
    {Field::Isrc, "TSRC", "TSRC", "ISRC", "ISRC", "isrc"},
    {Field::Barcode, "BARCODE", "TXXX:BARCODE", "Barcode", "BARCODE", "barcode"},
    {Field::ReleaseId, "MusicBrainz Album Id", "TXXX:MusicBrainz Album Id", "MUSICBRAINZ_ALBUMID",
     "MUSICBRAINZ_ALBUMID", "musicbrainz_albumid"},
    {Field::ReleaseGroupId, "MusicBrainz Release Group Id", "TXXX:MusicBrainz Release Group Id",
     "MUSICBRAINZ_RELEASEGROUPID", "MUSICBRAINZ_RELEASEGROUPID", "musicbrainz_releasegroupid"},
    {Field::AlbumArtistId, "MusicBrainz Album Artist Id", "TXXX:MusicBrainz Album Artist Id",
     "MUSICBRAINZ_ALBUMARTISTID", "MUSICBRAINZ_ALBUMARTISTID", "musicbrainz_albumartistid"},
    {Field::ArtistId, "MusicBrainz Artist Id", "TXXX:MusicBrainz Artist Id", "MUSICBRAINZ_ARTISTID",
     "MUSICBRAINZ_ARTISTID", "musicbrainz_artistid"},
    {Field::ReleaseTrackId, "MusicBrainz Release Track Id", "TXXX:MusicBrainz Release Track Id",
     "MUSICBRAINZ_RELEASETRACKID", "MUSICBRAINZ_RELEASETRACKID", "musicbrainz_releasetrackid"},
    {Field::RecordingId, nullptr, "UFID:http://musicbrainz.org", "MUSICBRAINZ_TRACKID",
     "MUSICBRAINZ_TRACKID", "musicbrainz_trackid"},
    {Field::DiscId, "MusicBrainz Disc Id", "TXXX:MusicBrainz Disc Id", "MUSICBRAINZ_DISCID",
     "MUSICBRAINZ_DISCID", "musicbrainz_discid"},
    // A picture is no text tag to ffprobe.
    {Field::Cover, nullptr, "APIC:", "Cover Art (Front)", "PICTURE:3", nullptr},
};

std::string nameOf(Field field, TagKind kind, bool mutagen) {
    for (const auto& names : kFieldNames)
        if (names.field == field) {
            if (kind == TagKind::Vorbis)
                return mutagen ? names.vorbisName
                               : (names.vorbisFfprobe ? names.vorbisFfprobe : "");
            return kind == TagKind::Ape ? names.apeKey
                   : mutagen            ? names.id3Frame
                                        : (names.id3Ffprobe ? names.id3Ffprobe : "");
        }
    return {};
}

TagKind kindOf(Format format) {
    switch (format) {
    case Format::Mp3:
        return TagKind::Id3v2;
    case Format::Flac:
    case Format::Opus:
        return TagKind::Vorbis;
    default:
        return TagKind::Ape;
    }
}

// What each reader must find, and nothing else. Where ffprobe has no name
// for a field (ID3's UFID and pictures), it shows nothing for it; of a
// field of several values it shows the first, but of a Vorbis comment's
// all, joined by ";". A Vorbis comment keeps a number and its count apart,
// the count under both names that Picard writes.
TagMap expectedBy(const std::map<Field, std::string>& fields, TagKind kind, bool mutagen) {
    TagMap tags;
    if (mutagen && kind == TagKind::Id3v2)
        tags["ID3v2"] = "2.4";
    for (const auto& [field, value] : fields) {
        const auto slash = value.find('/');
        if (kind == TagKind::Vorbis && (field == Field::Track || field == Field::Disc)) {
            tags[nameOf(field, kind, mutagen)] = value.substr(0, slash);
            if (slash == std::string::npos)
                continue;
            const bool track = field == Field::Track;
            for (const char* total :
                 {track ? "TRACKTOTAL" : "DISCTOTAL", track ? "TOTALTRACKS" : "TOTALDISCS"})
                tags[mutagen ? total : test_support::lowerCase(total)] = value.substr(slash + 1);
            continue;
        }
        if (kind == TagKind::Vorbis && !mutagen) {
            if (const std::string name = nameOf(field, kind, false); !name.empty()) {
                std::string joined = value;
                for (auto at = joined.find(" / "); at != std::string::npos; at = joined.find(" / "))
                    joined.replace(at, 3, ";");
                tags[name] = joined;
            }
            continue;
        }
        const bool pictureToFfprobe = field == Field::Cover && !mutagen;
        if (const std::string name = nameOf(field, kind, mutagen);
            !name.empty() && !pictureToFfprobe)
            tags[name] = mutagen ? value : value.substr(0, value.find(" / "));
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
            // front cover) and MIME type in ID3v2, Picard's item name in APEv2,
            // the MIME type and size of FLAC's picture block.
            TagMap ffprobeExtra;
            if (expected.contains(Field::Cover)) {
                const std::string picture = expected[Field::Cover];
                const bool png = picture.ends_with(".png");
                const std::string sha1 = sha1Of(picture.c_str());
                const std::string mime = png ? "image/png" : "image/jpeg";
                expected[Field::Cover] =
                    kind == TagKind::Ape
                        ? std::string("Cover Art (Front).") + (png ? "png " : "jpg ") + sha1
                    : kind == TagKind::Vorbis
                        ? mime + " " + std::to_string(fs::file_size(encoded(picture.c_str()))) +
                              " " + sha1
                        : mime + " 3 " + sha1;
                // ffmpeg shows a picture block as a picture stream of its own.
                if (kind == TagKind::Vorbis)
                    ffprobeExtra["comment"] = "Cover (front)";
            }
            TagMap byFfprobe = expectedBy(expected, kind, false);
            byFfprobe.insert(ffprobeExtra.begin(), ffprobeExtra.end());
            EXPECT_EQ(ffprobeTagsOf(file, kind), byFfprobe);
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
        EXPECT_EQ(ffprobeTagsOf(once, kindOf(encodedFile.format)),
                  expectedBy({{Field::Track, "4/5"}}, kindOf(encodedFile.format), false));
        EXPECT_TRUE(test_support::readFileBytes(once) == onceBytes);
        fs::remove(once);
    }
}

// Had a bug: a title of megabytes from a server went whole into every tag.
TEST_F(TagsTest, TextsAndListsFromOutsideAreCutToWhatTaggersHandle) {
    // Two-byte characters after one of one byte, so that the cut falls
    // inside one.
    std::string huge = "a";
    while (huge.size() < 4u << 20)
        huge += "\u00e9";
    const std::vector<std::string> manyIds(1000, "a74b1b7f-71a5-4011-9441-d0b5e4122711");
    const TrackTags tags{.number = 1, .count = 2, .title = huge, .artistIds = manyIds};
    for (const auto& encodedFile : kEncoded) {
        SCOPED_TRACE(encodedFile.name);
        const fs::path file = copyOf(encodedFile.name);
        const auto before = fs::file_size(file);
        ASSERT_TRUE(WriteTags(file, encodedFile.format, tags));
        EXPECT_LT(fs::file_size(file), before + 256 * 1024);
        const TagKind kind = kindOf(encodedFile.format);
        const TagMap read = test_support::mutagenTags(file, kind);
        const std::string titleName = kind == TagKind::Id3v2 ? "TIT2"
                                      : kind == TagKind::Ape ? "Title"
                                                             : "TITLE";
        ASSERT_TRUE(read.count(titleName));
        const std::string& title = read.at(titleName);
        EXPECT_EQ(title.size(), kMaxTagTextBytes - 1);
        EXPECT_EQ(huge.compare(0, title.size(), title), 0) << "a whole-character prefix";
        const std::string idsName =
            kind == TagKind::Id3v2 ? "TXXX:MusicBrainz Artist Id" : "MUSICBRAINZ_ARTISTID";
        ASSERT_TRUE(read.count(idsName));
        const std::string& ids = read.at(idsName);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), '/') + 1,
                  static_cast<std::ptrdiff_t>(kMaxTagListEntries));
        fs::remove(file);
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
// FLAC and Opus carry one front cover however often a file is tagged: FLAC
// as its own picture block, Opus as the same block in its comment.
TEST_F(TagsTest, ASecondTaggingKeepsOneCoverInFlacAndOpus) {
    for (const auto& encodedFile : kEncoded) {
        if (kindOf(encodedFile.format) != TagKind::Vorbis)
            continue;
        SCOPED_TRACE(encodedFile.name);
        const fs::path file = copyOf(encodedFile.name);
        ASSERT_TRUE(
            WriteTags(file, encodedFile.format,
                      {.number = 2, .count = 3, .cover = cover("cover.jpg", "image/jpeg")}));
        ASSERT_TRUE(WriteTags(file, encodedFile.format,
                              {.number = 2, .count = 3, .cover = cover("cover.png", "image/png")}));
        EXPECT_EQ(test_support::mutagenTags(file, TagKind::Vorbis),
                  (TagMap{{"TRACKNUMBER", "2"},
                          {"TRACKTOTAL", "3"},
                          {"TOTALTRACKS", "3"},
                          {"PICTURE:3", "image/png " +
                                            std::to_string(fs::file_size(encoded("cover.png"))) +
                                            " " + sha1Of("cover.png")}}));
        fs::remove(file);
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
