#include "platform/gui/gui_directory_watch.h"

#include "platform/cd/drive_roots.h"

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <linux/cdrom.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velunor::platform::gui::detail {
namespace {

using Clock = std::chrono::steady_clock;

// A change is acted on once its directory has been quiet this long, so that
// an image written as sheet and data file is looked at once, whole.
constexpr std::chrono::milliseconds kQuietPeriod{200};
// Real drives tell no one about a new disc; they are asked this often.
constexpr std::chrono::milliseconds kDevicePollInterval{2000};

constexpr std::uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                           IN_MOVE_SELF;

enum class WatchKind { Directory, Image, Device };

// What a drive's disc looks like from outside. For an image, its sheet's
// file: creating, removing or rewriting it inserts, ejects or changes the
// disc. For a real drive, the drive's status and the disc's extent. Both are
// read without libcdio, which parses cue sheets with process-wide state and
// must not be used from this thread while the GUI thread lists a drive.
struct DiscIdentity {
    bool present = false;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    int firstTrack = 0;
    int lastTrack = 0;
    std::int64_t leadOut = 0;

    friend bool operator==(const DiscIdentity&, const DiscIdentity&) = default;
};

DiscIdentity readImageIdentity(const std::string& sheet) {
    DiscIdentity identity;
    struct stat info {};
    if (::stat(sheet.c_str(), &info) != 0)
        return identity;
    identity.present = true;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

DiscIdentity readDeviceIdentity(const std::string& device) {
    DiscIdentity identity;
    const int descriptor = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return identity;
    if (::ioctl(descriptor, CDROM_DRIVE_STATUS, CDSL_CURRENT) == CDS_DISC_OK) {
        identity.present = true;
        cdrom_tochdr header{};
        if (::ioctl(descriptor, CDROMREADTOCHDR, &header) == 0) {
            identity.firstTrack = header.cdth_trk0;
            identity.lastTrack = header.cdth_trk1;
        }
        cdrom_tocentry leadOut{};
        leadOut.cdte_track = CDROM_LEADOUT;
        leadOut.cdte_format = CDROM_LBA;
        if (::ioctl(descriptor, CDROMREADTOCENTRY, &leadOut) == 0)
            identity.leadOut = leadOut.cdte_addr.lba;
    }
    ::close(descriptor);
    return identity;
}

struct Watch {
    WatchKind kind = WatchKind::Directory;
    OpticalDrive drive;
    int descriptor = -1;
    std::function<void()> onChange;
    std::optional<Clock::time_point> checkDue;
    std::optional<DiscIdentity> identity;
};

class WatchThread {
  public:
    ~WatchThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stallReleased_.notify_all();
        wake();
        if (thread_.joinable())
            thread_.join();
        if (inotify_ >= 0)
            ::close(inotify_);
        if (wake_ >= 0)
            ::close(wake_);
    }

    std::optional<WatchId> add(std::string_view directory, const OpticalDriveSources& sources,
                               std::function<void()> onChange) {
        Watch watch;
        watch.onChange = std::move(onChange);
        std::string watchedPath;
        if (const std::optional<DrivePath> onDrive = resolveDrivePath(directory, sources)) {
            // Nothing below a drive root is ever listed, so nothing there
            // can change.
            if (!onDrive->drive.optical || !onDrive->rest.empty())
                return std::nullopt;
            watch.drive = *onDrive->drive.optical;
            if (watch.drive.kind == OpticalKind::Image) {
                watch.kind = WatchKind::Image;
                watchedPath = std::filesystem::path(watch.drive.path).parent_path().string();
            } else {
                watch.kind = WatchKind::Device;
            }
        } else {
            watch.kind = WatchKind::Directory;
            watchedPath = std::string(directory);
        }

        std::unique_lock lock(mutex_);
        if (givenUp_ || !start())
            return std::nullopt;
        if (!watchedPath.empty()) {
            watch.descriptor = ::inotify_add_watch(inotify_, watchedPath.c_str(), kDirectoryEvents);
            if (watch.descriptor < 0)
                return std::nullopt;
        }
        // The first look sets the baseline that later looks are compared
        // with. An image's is taken here, before the list reads the drive,
        // so that no change slips in between. A real drive's is taken on the
        // watch thread, which may wait for a slow drive.
        if (watch.kind == WatchKind::Image)
            watch.identity = readImageIdentity(watch.drive.path);
        else if (watch.kind == WatchKind::Device)
            watch.checkDue = Clock::now();

        const WatchId id = ++lastId_;
        // A thread that waits on a drive (a disc spinning up keeps it for
        // seconds) is alive: the watch is taken on its behalf, and it
        // looks at the new watch once the drive has answered.
        if (askingDrive_) {
            watches_.emplace(id, std::move(watch));
            wake();
            return id;
        }
        const int descriptor = watch.descriptor;
        pending_.emplace_back(id, std::move(watch));
        const std::uint64_t serial = ++handOverSerial_;
        wake();
        if (!answered_.wait_for(lock, handOverLimit_, [&] { return takenSerial_ >= serial; })) {
            // The thread is stuck: stop it and refill no list by itself any
            // more.
            givenUp_ = true;
            stop_ = true;
            pending_.clear();
            if (descriptor >= 0 && !descriptorInUse(descriptor))
                ::inotify_rm_watch(inotify_, descriptor);
            stallReleased_.notify_all();
            wake();
            return std::nullopt;
        }
        return id;
    }

    void remove(WatchId id) {
        std::lock_guard lock(mutex_);
        const auto found = watches_.find(id);
        if (found == watches_.end())
            return;
        const int descriptor = found->second.descriptor;
        watches_.erase(found);
        // inotify gives the same descriptor to every watch of one path.
        if (descriptor >= 0 && !descriptorInUse(descriptor))
            ::inotify_rm_watch(inotify_, descriptor);
    }

    void setStall(WatchThreadStall stall, std::chrono::milliseconds limit) {
        {
            std::lock_guard lock(mutex_);
            stalled_ = stall == WatchThreadStall::On;
            handOverLimit_ = limit;
        }
        stallReleased_.notify_all();
    }

    bool givenUp() {
        std::lock_guard lock(mutex_);
        return givenUp_;
    }

  private:
    // Called with the lock held.
    bool start() {
        if (thread_.joinable())
            return true;
        if (inotify_ < 0)
            inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (wake_ < 0)
            wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (inotify_ < 0 || wake_ < 0)
            return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    bool descriptorInUse(int descriptor) const {
        return std::any_of(watches_.begin(), watches_.end(), [descriptor](const auto& entry) {
            return entry.second.descriptor == descriptor;
        });
    }

    void wake() {
        if (wake_ < 0)
            return;
        const std::uint64_t one = 1;
        // A full counter still wakes the thread, so a failed write loses
        // nothing.
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }

    std::chrono::milliseconds::rep pollTimeout() {
        std::optional<Clock::time_point> next;
        const auto earliest = [&next](Clock::time_point when) {
            if (!next || when < *next)
                next = when;
        };
        for (const auto& [id, watch] : watches_) {
            if (watch.checkDue)
                earliest(*watch.checkDue);
            if (watch.kind == WatchKind::Device)
                earliest(nextDevicePoll_);
        }
        if (!next)
            return -1;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
        return std::max<std::chrono::milliseconds::rep>(0, left + 1);
    }

    void drainInotify() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                for (auto& [id, watch] : watches_) {
                    if (watch.descriptor == event->wd)
                        watch.checkDue = Clock::now() + kQuietPeriod;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            const auto timeout = pollTimeout();
            lock.unlock();
            pollfd fds[2] = {{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}};
            ::poll(fds, 2, static_cast<int>(timeout));
            lock.lock();
            if (stop_)
                break;

            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                // Reading only resets the counter; nothing to lose.
                [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
                stallReleased_.wait(lock, [this] { return !stalled_ || stop_; });
                if (stop_)
                    break;
                for (auto& [id, watch] : pending_)
                    watches_.emplace(id, std::move(watch));
                pending_.clear();
                takenSerial_ = handOverSerial_;
                answered_.notify_all();
            }
            if (fds[1].revents & POLLIN)
                drainInotify();
            checkDueWatches(lock);
        }
    }

    // Called with the lock held; drops it while a drive is asked.
    void checkDueWatches(std::unique_lock<std::mutex>& lock) {
        const Clock::time_point now = Clock::now();
        const bool pollDevices = now >= nextDevicePoll_;
        if (pollDevices)
            nextDevicePoll_ = now + kDevicePollInterval;
        std::vector<std::pair<WatchId, Watch>> due;
        for (auto& [id, watch] : watches_) {
            const bool changed = watch.checkDue && *watch.checkDue <= now;
            if (!changed && !(pollDevices && watch.kind == WatchKind::Device))
                continue;
            watch.checkDue.reset();
            due.emplace_back(id, Watch{watch.kind, watch.drive, -1, {}, {}, {}});
        }
        for (auto& [id, copy] : due) {
            if (copy.kind == WatchKind::Directory) {
                const auto found = watches_.find(id);
                if (found != watches_.end() && found->second.onChange)
                    found->second.onChange();
                continue;
            }
            askingDrive_ = true;
            lock.unlock();
            const DiscIdentity identity = copy.kind == WatchKind::Image
                                              ? readImageIdentity(copy.drive.path)
                                              : readDeviceIdentity(copy.drive.path);
            lock.lock();
            askingDrive_ = false;
            if (stop_)
                return;
            const auto found = watches_.find(id);
            if (found == watches_.end())
                continue;
            Watch& watch = found->second;
            const bool first = !watch.identity;
            if (!first && *watch.identity == identity)
                continue;
            watch.identity = identity;
            if (!first && watch.onChange)
                watch.onChange();
        }
    }

    std::mutex mutex_;
    std::condition_variable answered_;
    std::condition_variable stallReleased_;
    std::thread thread_;
    int inotify_ = -1;
    int wake_ = -1;
    bool stop_ = false;
    bool givenUp_ = false;
    bool stalled_ = false;
    bool askingDrive_ = false; // the thread has let go of the lock to ask a drive
    std::chrono::milliseconds handOverLimit_ = kWatchHandOverLimit;
    WatchId lastId_ = 0;
    std::uint64_t handOverSerial_ = 0;
    std::uint64_t takenSerial_ = 0;
    std::map<WatchId, Watch> watches_;
    std::vector<std::pair<WatchId, Watch>> pending_;
    Clock::time_point nextDevicePoll_ = Clock::now() + kDevicePollInterval;
};

WatchThread& watchThread() {
    static WatchThread instance;
    return instance;
}

} // namespace

std::optional<WatchId> watchDirectory(std::string_view directory,
                                      const OpticalDriveSources& sources,
                                      std::function<void()> onChange) {
    return watchThread().add(directory, sources, std::move(onChange));
}

void unwatchDirectory(WatchId id) {
    watchThread().remove(id);
}

void setWatchThreadStallForTesting(WatchThreadStall stall,
                                   std::chrono::milliseconds handOverLimit) {
    watchThread().setStall(stall, handOverLimit);
}

bool watchThreadGivenUp() {
    return watchThread().givenUp();
}

} // namespace velunor::platform::gui::detail
