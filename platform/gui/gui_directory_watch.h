// The directory watch behind the file-list views: one background thread
// shared by every list of the process, started with the first watch.
//
// A drive root changes when its disc does: for a disc image, the image file
// appearing, disappearing or being rewritten; for a real drive, the disc
// going in or out or another disc taking its place. Any other directory
// changes when an entry of it is added, removed, renamed, or changes its
// attributes, size or last-write time (subdirectories are not watched).
//
// No Qt in here: the list hands over what to do on a change.
#ifndef VELUNOR_PLATFORM_GUI_DIRECTORY_WATCH_H
#define VELUNOR_PLATFORM_GUI_DIRECTORY_WATCH_H

#include "platform/cd/cd_devices.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velunor::platform::gui::detail {

using WatchId = std::uint64_t;

// How long the GUI thread waits for the watch thread to take a new watch.
inline constexpr std::chrono::milliseconds kWatchHandOverLimit{5000};

// Starts watching `directory`. `onChange` runs on the watch thread, once per
// change after the directory has been quiet for a moment, and must only hand
// the work on to the GUI thread. Returns nullopt when the directory cannot
// be watched, and for good once the watch thread has failed to take a watch
// within kWatchHandOverLimit (that thread is then stopped). A thread that is
// waiting for a drive's answer is not stuck: the watch is taken for it at
// once. Main thread only.
std::optional<WatchId> watchDirectory(std::string_view directory,
                                      const OpticalDriveSources& sources,
                                      std::function<void()> onChange);

// Ends a watch; after it returns, its `onChange` is not called again. Main
// thread only; an unknown id is ignored.
void unwatchDirectory(WatchId id);

// For tests: makes the watch thread stop answering hand-overs (Stall::On) or
// answer again, so that the time limit can be seen to act.
enum class WatchThreadStall { Off, On };
void setWatchThreadStallForTesting(WatchThreadStall stall,
                                   std::chrono::milliseconds handOverLimit = kWatchHandOverLimit);

// Whether the watch thread has been given up after a hand-over timed out.
bool watchThreadGivenUp();

} // namespace velunor::platform::gui::detail

#endif
