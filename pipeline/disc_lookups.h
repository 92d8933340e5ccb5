// The look-ups of a run in the rip databases: AccurateRip's drive list (the
// read offset of the drive) and its answer for the disc, and the CUETools
// database's answer, fetched at once under one time limit. What comes back
// is read without trusting it (accurate/answers.h): a refused answer counts
// as one that never came, so the rip goes on as without a network.
//
// The addresses come from the environment, VELUNOR_ACCURATERIP_URL,
// VELUNOR_CTDB_URL and VELUNOR_CTDB_PARITY_URL (where the database keeps
// its syndromes files), with the databases' own as defaults; tests point
// them at 127.0.0.1. Blocking, bounded by the limit given: call it off the main
// thread (DiscLookupsInFlight does). Any thread once the QApplication
// exists.
#ifndef VELUNOR_PIPELINE_DISC_LOOKUPS_H
#define VELUNOR_PIPELINE_DISC_LOOKUPS_H

#include "accurate/answers.h"
#include "accurate/disc_ids.h"

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

namespace velunor::platform {
struct HttpAnswer;
}

namespace velunor::pipeline {

inline constexpr const char* kAccurateRipUrlVariable = "VELUNOR_ACCURATERIP_URL";
inline constexpr const char* kCtdbUrlVariable = "VELUNOR_CTDB_URL";
inline constexpr const char* kDefaultAccurateRipUrl = "http://www.accuraterip.com/accuraterip";
inline constexpr const char* kDefaultCtdbUrl = "http://db.cuetools.net";
inline constexpr const char* kCtdbParityUrlVariable = "VELUNOR_CTDB_PARITY_URL";
inline constexpr const char* kDefaultCtdbParityUrl = "http://p.cuetools.net";

// The whole of a run's look-ups takes no longer than this.
inline constexpr std::chrono::milliseconds kLookupTimeLimit{4000};

struct LookupAddresses {
    std::string accurateRip;
    std::string ctdb;
    std::string ctdbParity{};
};

// From the environment; an empty or unset variable gives the default.
LookupAddresses lookupAddresses();

// The address in `variable`, or `fallback` when it is empty or unset.
std::string addressFrom(const char* variable, const char* fallback);

// A base address and a path, with one slash between them.
std::string urlUnder(std::string base, const std::string& path);

// The drive the disc is read from, as it names itself; no drive (an image)
// asks no drive list.
struct DriveName {
    std::string vendor;
    std::string model;
};

// How one database's look-up ended.
enum class LookupEnd {
    Answered,   // an answer was read (which may say it knows nothing)
    Refused,    // an answer came and was not the database's: cut, foreign,
                // huge, garbled, or one that could not be decoded
    NotReached, // no answer in time, or none at all
};

// How a fetch ended that gave no answer to read: refused when the server
// sent something, not reached when it sent nothing in time.
LookupEnd endWithoutAnswer(const platform::HttpAnswer& answer);

struct DiscLookups {
    accurate::AccurateRipDiscId discId;
    std::string ctdbToc;

    LookupEnd driveListEnd = LookupEnd::NotReached;
    std::optional<int> listedOffset; // the drive's read-offset correction

    LookupEnd accurateRipEnd = LookupEnd::NotReached;
    accurate::AccurateRipAnswer accurateRip; // empty unless Answered

    LookupEnd ctdbEnd = LookupEnd::NotReached;
    accurate::CtdbAnswer ctdb; // empty unless Answered

    // The answers for verdicts: nullptr where none was read.
    const accurate::AccurateRipAnswer* accurateRipAnswer() const {
        return accurateRipEnd == LookupEnd::Answered ? &accurateRip : nullptr;
    }
    const accurate::CtdbAnswer* ctdbAnswer() const {
        return ctdbEnd == LookupEnd::Answered ? &ctdb : nullptr;
    }
};

// What a program tells a server about itself: "Velunor/0.1.0 ( home page )".
std::string velunorUserAgent();

// A stop ends the look-ups at once, as if the time limit had passed.
DiscLookups lookUpDisc(const accurate::DiscToc& toc, const std::optional<DriveName>& drive,
                       const LookupAddresses& addresses, std::chrono::milliseconds timeLimit,
                       std::stop_token stop = {});

// A look-up started on a thread of its own at once and taken when its answer
// is needed. The work ends by its own time limit, so take() waits no longer
// than what is left of it. One that is let go untaken (the folder requester
// cancelled) is stopped: its connections close at once and the window that
// lets it go does not wait for its limit. Without a thread to be had, the
// look-up ends at once with `withoutThread`, as without a network.
//
// The thread that made it calls take() and lets it go.
template <typename Result> class LookupInFlight {
  public:
    template <typename Work> LookupInFlight(Work work, Result withoutThread) {
        try {
            std::packaged_task<Result(std::stop_token)> task(std::move(work));
            future_ = task.get_future();
            thread_ = std::jthread(std::move(task));
        } catch (const std::system_error&) {
            result_ = std::move(withoutThread);
        }
    }

    const Result& take() {
        if (!result_)
            result_ = future_.get();
        return *result_;
    }

  private:
    std::future<Result> future_;
    std::optional<Result> result_;
    // Last, so that it goes first: a stop asked for, and the thread joined.
    std::jthread thread_;
};

// The look-ups of one run in the rip databases, started when the run starts
// and taken when the rip needs them.
class DiscLookupsInFlight : public LookupInFlight<DiscLookups> {
  public:
    DiscLookupsInFlight(const accurate::DiscToc& toc, const std::optional<DriveName>& drive);
};

} // namespace velunor::pipeline

#endif
