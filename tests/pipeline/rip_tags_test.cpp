// Tags in the files of whole rips as Start runs them (real windows
// offscreen, real extractor and encoders, generated discs), read back by
// ffprobe. What the disc says about itself comes from the real CD layer, or
// from a disc of the test's own where the text matters.
#include "pipeline/conv_batch.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/fault_fixture.h"
#include "tests/support/process_watch.h"
#include "tests/support/tag_readers.h"

#include <fstream>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;
using test_support::TagMap;

// Everything a run hands to other programs while it goes on: every
// conv.bat the encoder runner writes and the command line of every process
// at work in WorkDir. conv.bat lives only as long as its encoder, a few
// milliseconds for two seconds of Musepack, so it is read the moment it is
// closed after writing, on a thread of its own that the look through /proc
// (slow under the sanitizers) never holds up.
class CommandWatch {
  public:
    explicit CommandWatch(const fs::path& workDir)
        : inotify_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          watch_(inotify_add_watch(inotify_, workDir.c_str(), IN_CLOSE_WRITE)),
          batchThread_([this, workDir] { watchBatchFiles(workDir); }),
          processThread_([this, workDir] {
              while (!stop_) {
                  lookAtProcesses(workDir);
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    ~CommandWatch() { stop(); }
    CommandWatch(const CommandWatch&) = delete;
    CommandWatch& operator=(const CommandWatch&) = delete;

    void stop() {
        stop_ = true;
        for (std::thread* thread : {&batchThread_, &processThread_})
            if (thread->joinable())
                thread->join();
        if (inotify_ >= 0)
            close(inotify_);
        inotify_ = -1;
    }
    // Read once stopped.
    const std::set<std::string>& batchFiles() const { return batchFiles_; }
    const std::set<std::string>& commandLines() const { return commandLines_; }

  private:
    void watchBatchFiles(const fs::path& workDir) {
        EXPECT_GE(watch_, 0) << "inotify on " << workDir;
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            pollfd ready{inotify_, POLLIN, 0};
            if (poll(&ready, 1, 10) <= 0)
                continue;
            const ssize_t length = read(inotify_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name) == pipeline::kBatchFileName)
                    if (std::string batch = test_support::readText(workDir / event->name);
                        !batch.empty())
                        batchFiles_.insert(std::move(batch));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void lookAtProcesses(const fs::path& workDir) {
        for (const pid_t pid : processesWorkingIn(workDir)) {
            std::string line = test_support::readText("/proc/" + std::to_string(pid) + "/cmdline");
            std::replace(line.begin(), line.end(), '\0', ' ');
            if (!line.empty())
                commandLines_.insert(line);
        }
    }

    int inotify_;
    int watch_;
    std::set<std::string> batchFiles_;
    std::set<std::string> commandLines_;
    std::atomic<bool> stop_{false};
    std::thread batchThread_;
    std::thread processThread_;
};

class RipTagsTest : public RipFixture {
  protected:
    // Three tracks of two seconds.
    fixtures::DiscImage threeTracks() {
        return fixtures::writeDiscImage(
            discs_ / "disc.cue", DiscSpec{std::vector<TrackSpec>(3, TrackSpec{kTwoSeconds})});
    }

    // The disc the run reads its facts from, counting how often it is asked.
    void discSays(std::optional<platform::DiscFacts> facts) {
        driver_.readDiscFacts = [this, facts](const drives::CdAudioService&) {
            ++factsRead_;
            return facts;
        };
    }

    // The rips of one format and the tags each file must carry: ffprobe's
    // names for ID3v2 and APEv2, the field names mutagen reads for the
    // Vorbis comments of FLAC and Opus.
    struct Case {
        const char* format;
        std::vector<int> rows;
        std::map<std::string, TagMap> files;
    };

    // MP3 for tracks 1 and 2, AAC, Musepack and Opus for track 2, FLAC for
    // track 1.
    static std::vector<Case> casesFor(const TagMap& first, const TagMap& second) {
        return {{"MP3 - Mpeg Layer3", {0, 1}, {{"Track01.mp3", first}, {"Track02.mp3", second}}},
                {"AAC - Advanced Audio Coding", {1}, {{"Track02.aac", asApe(second)}}},
                {"MPC - Musepack", {1}, {{"Track02.mpc", asApe(second)}}},
                {"FLAC - Free Lossless Audio Codec", {0}, {{"Track01.flac", asVorbis(first)}}},
                {"OPUS - Opus Audio Codec", {1}, {{"Track02.opus", asVorbis(second)}}}};
    }

    // What ffprobe must find in the ID3v2 tag of track `number`'s file when
    // the disc says `facts` (of three tracks): every field the disc has, and
    // for a track without a performer of its own the album's.
    static TagMap shownFor(const platform::DiscFacts& facts, int number) {
        const platform::DiscTrackFacts& track = facts.tracks.at(number - 1);
        const TagMap all = {
            {"track", std::to_string(number) + "/3"},
            {"album", facts.album.title},
            {"album_artist", facts.album.performer},
            {"title", track.text.title},
            {"artist", track.text.performer.empty() ? facts.album.performer : track.text.performer},
            {"TSRC", track.isrc},
            {"BARCODE", facts.catalogNumber},
            {"MusicBrainz Disc Id", facts.discId}};
        TagMap shown;
        for (const auto& [name, value] : all)
            if (!value.empty())
                shown[name] = value;
        return shown;
    }

    // The same fields as ffprobe names them in an APEv2 tag.
    static TagMap asApe(const TagMap& id3) {
        static const std::map<std::string, std::string> kApeKey = {
            {"track", "Track"},
            {"album", "Album"},
            {"album_artist", "Album Artist"},
            {"title", "Title"},
            {"artist", "Artist"},
            {"TSRC", "ISRC"},
            {"BARCODE", "Barcode"},
            {"MusicBrainz Disc Id", "MUSICBRAINZ_DISCID"}};
        TagMap ape;
        for (const auto& [name, value] : id3)
            ape[kApeKey.at(name)] = value;
        return ape;
    }

    // The same fields as Picard names them in a Vorbis comment, where the
    // track's number and the disc's count are fields of their own.
    static TagMap asVorbis(const TagMap& id3) {
        static const std::map<std::string, std::string> kVorbisName = {
            {"album", "ALBUM"},
            {"album_artist", "ALBUMARTIST"},
            {"title", "TITLE"},
            {"artist", "ARTIST"},
            {"TSRC", "ISRC"},
            {"BARCODE", "BARCODE"},
            {"MusicBrainz Disc Id", "MUSICBRAINZ_DISCID"}};
        TagMap vorbis;
        for (const auto& [name, value] : id3) {
            if (name != "track") {
                vorbis[kVorbisName.at(name)] = value;
                continue;
            }
            const auto slash = value.find('/');
            vorbis["TRACKNUMBER"] = value.substr(0, slash);
            if (slash != std::string::npos)
                vorbis["TRACKTOTAL"] = vorbis["TOTALTRACKS"] = value.substr(slash + 1);
        }
        return vorbis;
    }

    static TagMap tagsOf(const fs::path& file) {
        const auto extension = file.extension();
        if (extension == ".flac" || extension == ".opus")
            return test_support::mutagenTags(file, test_support::TagKind::Vorbis);
        return test_support::ffprobeTags(file);
    }

    void ripAndCheck(const Case& c) {
        ASSERT_EQ(rip(c.rows, c.format), app::AfterStartRip::Rebuild);
        for (const auto& [file, expected] : c.files) {
            ASSERT_TRUE(fs::exists(out_ / file)) << file;
            EXPECT_EQ(tagsOf(out_ / file), expected) << file;
            EXPECT_NEAR(decodedDuration(out_ / file), 2.0, 0.12) << file;
        }
    }

    int factsRead_ = 0;
};

TEST_F(RipTagsTest, Mp3FilesOfARipCarryTheirTrackNumberAndTheDiscsTrackCount) {
    const auto image = threeTracks();
    startWith({image.sheet});
    ASSERT_EQ(rip({0, 1}, "MP3 - Mpeg Layer3"), app::AfterStartRip::Rebuild);
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track01.mp3", "Track02.mp3"}));
    for (const auto& [file, track] : {std::pair{"Track01.mp3", "1/3"}, {"Track02.mp3", "2/3"}}) {
        const TagMap tags = test_support::ffprobeTags(out_ / file);
        EXPECT_EQ(tags.count("track") ? tags.at("track") : "", track) << file;
        // A disc without CD-Text gives no names, not even placeholders.
        for (const char* name : {"album", "album_artist", "title", "artist"})
            EXPECT_FALSE(tags.contains(name)) << file << " " << name;
    }
}

TEST_F(RipTagsTest, AnEnhancedCdsTrackCountLeavesOutItsDataTrack) {
    // Two songs and a data track after them, as an Enhanced CD has it.
    const auto image = fixtures::writeDiscImage(
        discs_ / "enhanced.cue", DiscSpec{{TrackSpec{kTwoSeconds}, TrackSpec{kTwoSeconds},
                                           TrackSpec{300, 0, fixtures::TrackKind::Data}}});
    startWith({image.sheet});
    ASSERT_EQ(rip({1}, "MP3 - Mpeg Layer3"), app::AfterStartRip::Rebuild);
    const TagMap tags = test_support::ffprobeTags(out_ / "Track02.mp3");
    EXPECT_EQ(tags.count("track") ? tags.at("track") : "", "2/2");
}

TEST_F(RipTagsTest, WhatTheDiscSaysGoesIntoEachFormatsTagsAndNeverIntoACommandLine) {
    const auto image = threeTracks();
    const std::string album = "Grüße \" & % ^ > | ! ' $(id)";
    const std::string band = "Die Ärzte & Söhne";
    const std::string soloist = "Solo-Künstlerin ^%PATH%^";
    const std::string firstTitle = "Erstes | Lied > nul";
    const std::string secondTitle = "Zweites \"Lied\" !x! `id`";
    platform::DiscFacts facts;
    facts.album = {album, band};
    facts.catalogNumber = "4006381333931";
    facts.discId = "xUp1F2NkfP8s8jaeFn_Av3jNEI4-";
    facts.tracks = {{1, {firstTitle, soloist}, "DEA620100001"},
                    {2, {secondTitle, ""}, "DEA620100002"},
                    {3, {}, ""}};
    const std::vector<std::string> texts = {album, band, soloist, firstTitle, secondTitle};

    startWith({image.sheet});
    discSays(facts);
    for (const auto& c : casesFor(shownFor(facts, 1), shownFor(facts, 2))) {
        SCOPED_TRACE(c.format);
        factsRead_ = 0;
        CommandWatch watch(workDir());
        ripAndCheck(c);
        watch.stop();
        // Once per run, however many tracks it rips.
        EXPECT_EQ(factsRead_, 1);
        // The watch saw the encoder at work, and none of the disc's text
        // anywhere in what was handed to it.
        EXPECT_FALSE(watch.batchFiles().empty());
        EXPECT_FALSE(watch.commandLines().empty());
        for (const auto& text : texts) {
            for (const auto& batch : watch.batchFiles())
                EXPECT_EQ(batch.find(text), std::string::npos) << batch;
            for (const auto& line : watch.commandLines())
                EXPECT_EQ(line.find(text), std::string::npos) << line;
        }
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    }

    // WAV stays exactly as the extractor wrote it: header and sectors.
    ASSERT_EQ(rip({1}, "WAV - Wave"), app::AfterStartRip::Rebuild);
    const auto wav = test_support::readFileBytes(out_ / "Track02.wav");
    ASSERT_EQ(wav.size(), 44u + kTwoSeconds * 2352);
    EXPECT_TRUE(std::vector<std::uint8_t>(wav.begin() + 44, wav.end()) ==
                fixtures::readBinSectors(image, image.trackStart[1], kTwoSeconds));
}

// A cue sheet's CD-Text, ISRCs and catalogue number, read from the disc by
// the real CD layer: in a Latin-1 sheet, and in a UTF-8 one, which reads
// the same.
class CueSheetTagsTest : public RipTagsTest,
                         public ::testing::WithParamInterface<fixtures::CueEncoding> {};

TEST_P(CueSheetTagsTest, TheSheetsTextComesOutOfEachFormatAsTheSheetSaysIt) {
    const std::string album = "Grüße aus Köln % $(id) 'live'";
    const std::string band = "Die Ärzte & Söhne";
    const std::string soloist = "Solo-Künstlerin ^%PATH%^";
    const std::string firstTitle = "Erstes | Lied > nul & !x!";
    const std::string secondTitle = "Zweites Lied äöüß ÄÖÜ é";
    DiscSpec spec{
        {TrackSpec{kTwoSeconds, 0, fixtures::TrackKind::Audio, firstTitle, soloist, "DEA620100001"},
         TrackSpec{kTwoSeconds, 0, fixtures::TrackKind::Audio, secondTitle, "", "DEA620100002"},
         TrackSpec{kTwoSeconds}}};
    spec.title = album;
    spec.performer = band;
    spec.catalog = "4006381333931";
    spec.cueEncoding = GetParam();
    const auto image = fixtures::writeDiscImage(discs_ / "disc.cue", spec);
    startWith({image.sheet});
    drives::CdAudioService& cdAudio = program_->drives().cdAudio;
    cdAudio.SelectDrive(0);
    const auto facts = cdAudio.ReadDiscFacts();
    ASSERT_TRUE(facts);
    ASSERT_FALSE(facts->discId.empty());
    platform::DiscFacts sheet;
    sheet.album = {album, band};
    sheet.catalogNumber = "4006381333931";
    sheet.discId = facts->discId;
    sheet.tracks = {{1, {firstTitle, soloist}, "DEA620100001"},
                    {2, {secondTitle, ""}, "DEA620100002"},
                    {3, {}, ""}};
    for (const auto& c : casesFor(shownFor(sheet, 1), shownFor(sheet, 2))) {
        SCOPED_TRACE(c.format);
        ripAndCheck(c);
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, CueSheetTagsTest,
                         ::testing::Values(fixtures::CueEncoding::Latin1,
                                           fixtures::CueEncoding::Utf8),
                         [](const auto& param) {
                             return param.param == fixtures::CueEncoding::Latin1 ? "Latin1"
                                                                                 : "Utf8";
                         });

TEST_F(RipTagsTest, ADiscThatGivesNoFactsStillGivesNumberAndCount) {
    const auto image = threeTracks();
    startWith({image.sheet});
    discSays(std::nullopt);
    ASSERT_EQ(rip({2}, "AAC - Advanced Audio Coding"), app::AfterStartRip::Rebuild);
    EXPECT_EQ(test_support::ffprobeTags(out_ / "Track03.aac"), (TagMap{{"Track", "3/3"}}));
    EXPECT_NEAR(decodedDuration(out_ / "Track03.aac"), 2.0, 0.12);
}

} // namespace
} // namespace velunor::pipeline
