// libvelunor-simdrive.so: preloaded (LD_PRELOAD), it makes /dev/srN a CD
// drive holding a disc image, as VELUNOR_SIMULATED_DRIVES describes (see
// drive_config.h and the README's "Simulated drives").
//
// What a program sees, and which libc calls it comes through:
//   * /dev/srN: stat, lstat, fstatat, statx, access and faccessat say block
//     device 11:N, mode 0660, owner root, group cdrom (gid 24 on Debian).
//     open, open64, openat, openat64 and their _2 fortify forms give a real
//     descriptor, a memfd, which a table maps to the drive; fstat, ioctl,
//     read (and __read_chk), dup, dup2, dup3 and close on it are answered
//     here; lseek is the memfd's own. The table checks the memfd's
//     inode on every use, so a descriptor closed behind our back (close_range,
//     fclose of an fdopen'd stream) is never mistaken for a drive.
//   * sysfs: /sys/class/block/srN, /sys/block/srN, /sys/dev/block/11:N and
//     /sys/devices/velunor-simdrive are redirected into a small real tree,
//     written once per set of drives into $XDG_RUNTIME_DIR (or /tmp), so
//     that fopen, std::ifstream, readlink, realpath and the stat family all
//     agree. Listing /sys/class/block, /sys/block or /dev (opendir, readdir,
//     readdir64) shows the simulated srN after the real entries.
//   * The drive answers the CD-ROM ioctls and the MMC commands sent with
//     CDROM_SEND_PACKET (drive_commands.h), with sense data on failure.
//
// State shared between processes: the processes that Velunor starts must see
// the same drive, so "the first open" (the clock of eject= and insert=, and
// of any drive for appear= and vanish=) and
// the failures flaky= has already given live in a session file mapped into
// every process. The first process that loads this library with drives
// described creates it in $XDG_RUNTIME_DIR (or /tmp), names it in
// VELUNOR_SIMULATED_DRIVES_STATE for its children, and removes it when it
// exits (or the program it execs in its place does: the creator's pid is in
// the file's name). A file whose creator was killed, or ended with _exit as
// dash does, is removed by the next creator in the same folder. Setting
// VELUNOR_SIMULATED_DRIVES_STATE to a path beforehand shares one session between unrelated
// processes (that file is created if missing and never removed). Everything else (spin-up, the
// media-change mark, the jitter and corrupt sequences, the cache and the head's position) belongs
// to the process or the descriptor.
//
// Everything this library does itself goes to the real libc functions
// (dlsym(RTLD_NEXT)), never through its own hooks. It is built without
// sanitizers; preloaded into a program built with AddressSanitizer it stands
// before the ASan runtime, which it tells through __asan_default_options not
// to insist on coming first.
//
// A stuck= read waits in the kernel on velunor-stuck-device's loop device
// (stuck_device.cpp): the session's first process starts it and names it in
// VELUNOR_SIMULATED_DRIVES_STUCK_DEVICE for its children.
//
// VELUNOR_SIMULATED_READS=FILE counts the sectors the drives read from the
// disc (not from the cache) in FILE, one decimal number, added to under an
// flock by every process that loads the library, as each read completes; a
// relative path is pinned to the first process's working directory.
//
// VELUNOR_SIMULATED_DRIVES_TRACE=1 writes one line on standard error for
// every open, ioctl and packet command the drives answer.
#include "tests/simdrive/cue_sheet.h"
#include "tests/simdrive/drive_commands.h"
#include "tests/simdrive/drive_config.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace velunor::simdrive {
namespace {

// ---------------------------------------------------------------------------
// The real libc functions.

template <typename Function> Function* nextSymbol(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

#define VELUNOR_REAL(name)                                                                         \
    static auto* const real = nextSymbol<decltype(::name)>(#name);                                 \
    (void)0

namespace real {
int open(const char* path, int flags, mode_t mode) {
    VELUNOR_REAL(open);
    return real(path, flags, mode);
}
int close(int fd) {
    VELUNOR_REAL(close);
    return real(fd);
}
int fstat(int fd, struct stat* buffer) {
    VELUNOR_REAL(fstat);
    return real(fd, buffer);
}
ssize_t read(int fd, void* buffer, size_t bytes) {
    VELUNOR_REAL(read);
    return real(fd, buffer, bytes);
}
} // namespace real

constexpr int kCdromMajor = 11;
// Debian's base-passwd gives the cdrom group this number; asking NSS for it
// from inside the hooks could recurse into them.
constexpr gid_t kCdromGroup = 24;
constexpr std::int32_t kMaxJitterFrames = 16;
// What a read that the kernel timed out and aborted reports.
constexpr Sense kAbortedCommand{0x0B, 0x00, 0x00};
// A read that does not go on from where the last one left the head first
// moves it there; a read at once again of the same sector waits for the
// disc to come round. Below paranoia's 6 ms for a seek it would take a
// drive's every answer for one from its cache.
constexpr double kSeekMs = 10;
// Wrong samples in a sector that a drive's error concealment let through.
constexpr int kConcealedSamplesPerSector = 16;

bool tracing() {
    static const bool on = [] {
        const char* value = std::getenv("VELUNOR_SIMULATED_DRIVES_TRACE");
        return value && *value && std::string_view(value) != "0";
    }();
    return on;
}

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
    if (!tracing())
        return;
    char line[512];
    int used =
        std::snprintf(line, sizeof line, "velunor-simdrive[%d]: ", static_cast<int>(getpid()));
    va_list arguments;
    va_start(arguments, format);
    used += std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format,
                           arguments);
    va_end(arguments);
    used = std::min<int>(used, static_cast<int>(sizeof line) - 2);
    line[used++] = '\n';
    // A lost trace line is no reason to disturb the program.
    [[maybe_unused]] const ssize_t ignored =
        ::write(STDERR_FILENO, line, static_cast<size_t>(used));
}

std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleepMs(double ms) {
    if (ms <= 0)
        return;
    timespec wait{
        static_cast<time_t>(ms / 1000),
        static_cast<long>((ms - static_cast<double>(static_cast<time_t>(ms / 1000)) * 1000) * 1e6)};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

[[noreturn]] void hangForever() {
    // A drive that stopped answering. pause() leaves the default actions of
    // SIGTERM and SIGKILL in force; a handled signal only wakes it.
    for (;;)
        pause();
}

// The program that gives a wait in the kernel (velunor-stuck-device), built
// beside this library.
std::string stuckDeviceProgram() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&sleepMs), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash + 1);
    return path + "velunor-stuck-device";
}

// The loop device of the session's velunor-stuck-device, for the programs
// its first process starts.
constexpr const char* kStuckDeviceVariable = "VELUNOR_SIMULATED_DRIVES_STUCK_DEVICE";

// Our environment without LD_PRELOAD: the helper needs no drives.
std::vector<char*> environmentWithoutPreload() {
    std::vector<char*> list;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0)
            list.push_back(*entry);
    list.push_back(nullptr);
    return list;
}

// Reads the helper's one line, the path of its device; empty when it ends
// without one.
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (true) {
        const ssize_t n = real::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        if (c == '\n')
            return line;
        line += c;
    }
}

// A running velunor-stuck-device: closing `input` ends it.
struct StuckDevice {
    pid_t pid = 0;
    int input = -1;
    std::string path;
};

// Starts the helper and waits until its device is ready. `inputAcrossExec`
// keeps our end of its input open in a program exec'd in our place, so
// that the device lives as long as that program.
std::optional<StuckDevice> startStuckDevice(bool inputAcrossExec) {
    std::string program = stuckDeviceProgram();
    int toHelper[2];
    int fromHelper[2];
    if (program.empty() || pipe2(toHelper, O_CLOEXEC) != 0)
        return std::nullopt;
    if (pipe2(fromHelper, O_CLOEXEC) != 0) {
        real::close(toHelper[0]);
        real::close(toHelper[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toHelper[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromHelper[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // In a session of its own, so that a signal to our process group does
    // not end the helper while a read waits on it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {program.data(), nullptr};
    std::vector<char*> environment = environmentWithoutPreload();
    StuckDevice device;
    const int spawned =
        posix_spawn(&device.pid, program.c_str(), &actions, &attributes, argv, environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    real::close(toHelper[0]);
    real::close(fromHelper[1]);
    device.input = toHelper[1];
    if (spawned == 0)
        device.path = readLine(fromHelper[0]);
    real::close(fromHelper[0]);
    if (spawned != 0 || device.path.empty()) {
        real::close(device.input);
        if (spawned == 0)
            while (waitpid(device.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        return std::nullopt;
    }
    if (inputAcrossExec)
        fcntl(device.input, F_SETFD, 0);
    return device;
}

void stopStuckDevice(const StuckDevice& device) {
    real::close(device.input);
    while (waitpid(device.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// One O_DIRECT read of the helper's loop device: the thread sleeps in the
// block layer, state D, until the helper answers with EIO. False when the
// device gave no such wait.
bool readStuckDevice(const std::string& path, std::uint32_t seconds) {
    const int fd = real::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    constexpr std::size_t kBlock = 4096;
    bool waited = false;
    if (void* block = std::aligned_alloc(kBlock, kBlock)) {
        waited = pread(fd, block, kBlock, static_cast<off_t>(seconds) * kBlock) < 0 && errno == EIO;
        std::free(block);
    }
    real::close(fd);
    return waited;
}

// The session's device, which its first process started; else one of our
// own for this read. A helper started here is left as soon as the read
// returns; one whose reader was killed meanwhile is reaped by init.
bool waitInTheKernel(std::uint32_t seconds) {
    if (const char* path = std::getenv(kStuckDeviceVariable); path && *path)
        if (readStuckDevice(path, seconds))
            return true;
    const auto device = startStuckDevice(false);
    if (!device)
        return false;
    const bool waited = readStuckDevice(device->path, seconds);
    stopStuckDevice(*device);
    return waited;
}

// A read the drive does not answer until the kernel's time-out ends the
// command: SECONDS in an uninterruptible wait, which no signal ends, SIGKILL
// included. Where the kernel wait cannot be had (no FUSE, no loop devices,
// no right to mount) it is a plain sleep, which SIGKILL does end; the
// library says so on standard error.
void waitStuck(const std::string& device, std::uint32_t seconds) {
    if (waitInTheKernel(seconds))
        return;
    static std::once_flag warned;
    std::call_once(warned, [&] {
        std::fprintf(stderr,
                     "velunor-simdrive: %s: no uninterruptible wait to be had "
                     "(velunor-stuck-device failed); the stuck read sleeps instead\n",
                     device.c_str());
    });
    sleepMs(seconds * 1000.0);
}

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// ---------------------------------------------------------------------------
// The session file.

struct SessionData {
    // CLOCK_MONOTONIC milliseconds of the first open of each drive, plus one
    // (0: not opened yet). The clock is system-wide, so processes agree.
    std::atomic<std::int64_t> firstOpen[kMaxDrives];
    std::atomic<std::uint32_t> flakyFailures[kMaxDrives][kMaxFlakyRanges];
    // The same for the first open of any drive: the clock of appear= and
    // vanish=.
    std::atomic<std::int64_t> anyFirstOpen;
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

SessionData* mapSession(const std::string& path, int flags) {
    const int fd = real::open(path.c_str(), flags | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    void* memory = MAP_FAILED;
    if (real::fstat(fd, &info) == 0 && (info.st_size >= static_cast<off_t>(sizeof(SessionData)) ||
                                        ftruncate(fd, sizeof(SessionData)) == 0))
        memory = mmap(nullptr, sizeof(SessionData), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    real::close(fd);
    return memory == MAP_FAILED ? nullptr : static_cast<SessionData*>(memory);
}

// ---------------------------------------------------------------------------
// Drives.

struct Drive {
    DriveConfig config;
    std::size_t slot = 0; // position in the variable, the session file's index
    std::string devicePath;

    std::once_flag discLoaded;
    std::optional<Disc> disc; // the image, when it could be read
    int binFd = -1;

    // Guarded by the library's mutex.
    int mediaChangedSeen = -1; // events seen by CDROM_MEDIA_CHANGED; -1 before the first open
    int mediaEventSeen = -1;   // the same for GET EVENT STATUS NOTIFICATION
    std::atomic<std::uint64_t> reads{0}; // numbers the reads for jitter and corrupt

    // The drive's cache of audio sectors and where its head stopped, as
    // this process sees them.
    std::mutex cacheMutex;
    std::deque<std::pair<std::int32_t, std::vector<std::uint8_t>>> cache; // oldest first
    std::optional<std::int32_t> headAt; // the sector after the last one read from the disc
};

struct OpenDevice {
    Drive* drive = nullptr;
    ino_t inode = 0;
    int spunUpAt = -1; // the presence events when the spin-up was last waited for
};

struct Library {
    bool active = false;
    std::vector<std::unique_ptr<Drive>> drives;
    SessionData* session = nullptr;
    std::string sessionPath;
    std::string sysfsRoot; // the redirected sysfs tree, once written
    std::string readsPath; // VELUNOR_SIMULATED_READS, absolute; empty: no count
    // The session's stuck device, started by its first process when a drive
    // has stuck= ranges.
    std::optional<StuckDevice> stuckDevice;

    std::mutex mutex; // guards openDevices and the drives' media marks
    std::unordered_map<int, OpenDevice> openDevices;
    std::atomic<int> openCount{0};

    std::mutex dirMutex;
    struct Listing {
        std::vector<std::string> extra; // names to add after the real entries
        unsigned char type = DT_UNKNOWN;
        std::size_t next = 0;
        std::vector<std::string> seen;
        dirent64 entry{};
    };
    std::unordered_map<DIR*, Listing> listings;
};

Library& library() {
    static Library* const instance = new Library; // outlives every destructor
    return *instance;
}

constexpr std::string_view kSessionPrefix = "velunor-simdrive-session-";

// Where the session files and the sysfs tree are written.
std::string scratchFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && access(runtime, W_OK) == 0 ? runtime : "/tmp";
}

// Calls visit with the name of every entry of folder but . and ..
template <typename Visit> void forEachEntry(const std::string& folder, Visit visit) {
    static auto* const realOpendir = nextSymbol<decltype(::opendir)>("opendir");
    static auto* const realReaddir = nextSymbol<decltype(::readdir64)>("readdir64");
    static auto* const realClosedir = nextSymbol<decltype(::closedir)>("closedir");
    DIR* dir = realOpendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent64* entry = realReaddir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    realClosedir(dir);
    for (const std::string& name : names)
        visit(name);
}

// The pid in a session file's name "velunor-simdrive-session-PID-XXXXXX";
// nullopt for a file the user named.
std::optional<pid_t> sessionCreator(std::string_view path) {
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!name.starts_with(kSessionPrefix))
        return std::nullopt;
    name.remove_prefix(kSessionPrefix.size());
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end == name.data() || *end != '-')
        return std::nullopt;
    return pid;
}

// A creator that was killed left its file behind.
void sweepStaleSessions(const std::string& folder) {
    forEachEntry(folder, [&](const std::string& name) {
        const auto creator = sessionCreator(name);
        if (creator && kill(*creator, 0) != 0 && errno == ESRCH)
            unlink((folder + "/" + name).c_str());
    });
}

// One device for every process of the session, so that none of them has to
// start a helper of its own, which would be left without a parent when the
// process is killed during the read.
void startSessionStuckDevice(Library& lib) {
    const bool stuck = std::any_of(lib.drives.begin(), lib.drives.end(),
                                   [](const auto& drive) { return !drive->config.stuck.empty(); });
    if (!stuck || std::getenv(kStuckDeviceVariable))
        return;
    lib.stuckDevice = startStuckDevice(true);
    if (lib.stuckDevice)
        setenv(kStuckDeviceVariable, lib.stuckDevice->path.c_str(), 1);
}

// Adds count to the number in the read counter's file, under an exclusive
// lock that every process of the session takes. The number only grows, so
// writing it over the old one from the start leaves no stale digits.
void addToFileCount(const std::string& path, std::int64_t count) {
    const int fd = real::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    char text[32] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    std::int64_t total = 0;
    if (got > 0)
        std::from_chars(text, text + got, total);
    total += count;
    const int length = std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(total));
    [[maybe_unused]] const ssize_t written = pwrite(fd, text, static_cast<std::size_t>(length), 0);
    real::close(fd); // and with it the lock
}

void startReadCount(Library& lib) {
    const char* path = std::getenv(kReadsVariable);
    if (!path || !*path)
        return;
    lib.readsPath = path;
    if (lib.readsPath.front() != '/')
        if (char folder[PATH_MAX]; getcwd(folder, sizeof folder)) {
            lib.readsPath = std::string(folder) + "/" + lib.readsPath;
            setenv(kReadsVariable, lib.readsPath.c_str(), 1);
        }
    addToFileCount(lib.readsPath, 0); // the file is there, "0" before any read
}

void setUp() {
    Library& lib = library();
    const char* text = std::getenv(kDrivesVariable);
    if (!text || !*text)
        return;
    if (char folder[PATH_MAX]; getcwd(folder, sizeof folder)) {
        const std::string pinned = withAbsoluteSheets(text, folder);
        if (pinned != text)
            setenv(kDrivesVariable, pinned.c_str(), 1);
        text = std::getenv(kDrivesVariable);
    }
    ParsedDrives parsed = parseDrives(text);
    for (const std::string& error : parsed.errors)
        std::fprintf(stderr, "velunor-simdrive: %s: %s\n", kDrivesVariable, error.c_str());
    for (std::size_t i = 0; i < parsed.drives.size(); ++i) {
        auto drive = std::make_unique<Drive>();
        drive->config = std::move(parsed.drives[i]);
        drive->slot = i;
        drive->devicePath = "/dev/" + drive->config.deviceName();
        lib.drives.push_back(std::move(drive));
    }
    if (lib.drives.empty())
        return;
    startReadCount(lib);

    if (const char* path = std::getenv(kStateVariable); path && *path) {
        lib.sessionPath = path;
        lib.session = mapSession(lib.sessionPath, O_CREAT);
    } else {
        const std::string folder = scratchFolder();
        sweepStaleSessions(folder);
        // The creator's pid in the name tells who removes the file.
        std::string pattern =
            folder + "/" + std::string(kSessionPrefix) + std::to_string(getpid()) + "-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            real::close(fd);
            lib.session = mapSession(pattern, 0);
            if (lib.session) {
                lib.sessionPath = pattern;
                setenv(kStateVariable, pattern.c_str(), 1);
                startSessionStuckDevice(lib);
            } else {
                unlink(pattern.c_str());
            }
        }
    }
    if (!lib.session) // a private session still simulates every option
        lib.session = new SessionData{};
    lib.active = true;
}

Library& ready() {
    static std::once_flag once;
    std::call_once(once, setUp);
    return library();
}

Drive* driveForDevice(std::string_view path) {
    // The prefix is checked before anything else: setUp's own calls pass
    // through the hooks before the library is ready.
    if (!path.starts_with("/dev/sr"))
        return nullptr;
    Library& lib = ready();
    if (!lib.active)
        return nullptr;
    for (auto& drive : lib.drives)
        if (drive->devicePath == path)
            return drive.get();
    return nullptr;
}

void loadDisc(Drive& drive) {
    const std::string& sheetPath = drive.config.sheet;
    if (sheetPath.empty())
        return;
    const int sheetFd = real::open(sheetPath.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (sheetFd < 0)
        return;
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = real::read(sheetFd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    real::close(sheetFd);
    auto sheet = parseCueSheet(text);
    if (!sheet)
        return;
    std::string bin = sheet->bin;
    if (!bin.starts_with('/')) {
        const auto slash = sheetPath.rfind('/');
        if (slash != std::string::npos)
            bin = sheetPath.substr(0, slash + 1) + bin;
    }
    const int binFd = real::open(bin.c_str(), O_RDONLY | O_CLOEXEC, 0);
    struct stat info {};
    if (binFd < 0 || real::fstat(binFd, &info) != 0) {
        if (binFd >= 0)
            real::close(binFd);
        return;
    }
    const auto sectors = static_cast<std::int32_t>(info.st_size / kRawSectorBytes);
    if (sectors <= sheet->tracks.back().start) {
        real::close(binFd);
        return;
    }
    drive.binFd = binFd;
    drive.disc = Disc{std::move(*sheet), sectors};
}

struct Presence {
    const Disc* disc = nullptr;
    Tray tray = Tray::Closed;
    int events = 0;
};

Presence presenceOf(Drive& drive) {
    std::call_once(drive.discLoaded, loadDisc, std::ref(drive));
    const std::int64_t stamp = library().session->firstOpen[drive.slot].load();
    std::optional<std::int64_t> elapsed;
    if (stamp != 0)
        elapsed = monotonicMs() - (stamp - 1);
    const DiscPresence state = discPresence(drive.config, elapsed);
    Presence presence;
    presence.events = state.events;
    if (state.present && drive.disc)
        presence.disc = &*drive.disc;
    // A disc that left went out on the tray.
    if (!state.present && state.events > 0)
        presence.tray = Tray::Open;
    return presence;
}

void noteFirstOpen(Drive& drive) {
    std::int64_t expected = 0;
    library().session->firstOpen[drive.slot].compare_exchange_strong(expected, monotonicMs() + 1);
}

// Any open of a drive's node starts the plug clock, also one that fails
// because the drive is not plugged in yet.
void noteAnyOpen() {
    std::int64_t expected = 0;
    library().session->anyFirstOpen.compare_exchange_strong(expected, monotonicMs() + 1);
}

// Whether the drive is plugged in now (appear=, vanish=).
bool attached(const Drive& drive) {
    if (!drive.config.appearMs && !drive.config.vanishMs)
        return true;
    const std::int64_t stamp = library().session->anyFirstOpen.load();
    std::optional<std::int64_t> elapsed;
    if (stamp != 0)
        elapsed = monotonicMs() - (stamp - 1);
    return driveAttached(drive.config, elapsed);
}

// How much longer the drive's disc goes on spinning up; 0 once it is ready.
std::int64_t spinUpLeft(const Drive& drive) {
    if (drive.config.spinupMs == 0)
        return 0;
    const std::int64_t stamp = library().session->firstOpen[drive.slot].load();
    if (stamp == 0)
        return 0;
    return spinUpLeftMs(drive.config, monotonicMs() - (stamp - 1));
}

struct stat deviceStat(const Drive& drive) {
    struct stat info {};
    info.st_dev = makedev(0, 5);
    info.st_ino = static_cast<ino_t>(0x7E1D0000 + drive.config.index);
    info.st_mode = S_IFBLK | 0660;
    info.st_nlink = 1;
    info.st_uid = 0;
    info.st_gid = kCdromGroup;
    info.st_rdev = makedev(kCdromMajor, static_cast<unsigned>(drive.config.index));
    info.st_blksize = 2048;
    return info;
}

// ---------------------------------------------------------------------------
// Open descriptors.

int openDevice(Drive& drive, int flags) {
    if (drive.config.denied) {
        trace("open %s: denied", drive.devicePath.c_str());
        errno = EACCES;
        return -1;
    }
    Library& lib = library();
    if ((flags & O_NONBLOCK) == 0) {
        // Without O_NONBLOCK the sr driver refuses a drive with no disc.
        // The cdrom driver asks the drive's status first, and a drive that
        // is becoming ready is not CDS_DISC_OK either.
        noteFirstOpen(drive);
        if (!presenceOf(drive).disc || spinUpLeft(drive) > 0) {
            trace("open %s: no medium", drive.devicePath.c_str());
            errno = ENOMEDIUM;
            return -1;
        }
    }
    const int fd =
        memfd_create(drive.config.deviceName().c_str(), (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0)
        return -1;
    struct stat info {};
    real::fstat(fd, &info);
    noteFirstOpen(drive);
    const Presence presence = presenceOf(drive);
    {
        std::lock_guard lock(lib.mutex);
        lib.openDevices[fd] = OpenDevice{&drive, info.st_ino, -1};
        if (drive.mediaChangedSeen < 0)
            drive.mediaChangedSeen = presence.events;
        if (drive.mediaEventSeen < 0)
            drive.mediaEventSeen = presence.events;
    }
    lib.openCount.fetch_add(1);
    trace("open %s flags=0x%x -> %d", drive.devicePath.c_str(), flags, fd);
    return fd;
}

// The drive behind fd, checked against the memfd's inode; nullopt for any
// other descriptor.
std::optional<OpenDevice> deviceOf(int fd) {
    Library& lib = library();
    if (lib.openCount.load(std::memory_order_relaxed) == 0)
        return std::nullopt;
    OpenDevice device;
    {
        std::lock_guard lock(lib.mutex);
        const auto it = lib.openDevices.find(fd);
        if (it == lib.openDevices.end())
            return std::nullopt;
        device = it->second;
    }
    struct stat info {};
    if (real::fstat(fd, &info) != 0 || info.st_ino != device.inode) {
        std::lock_guard lock(lib.mutex);
        if (lib.openDevices.erase(fd) > 0)
            lib.openCount.fetch_sub(1);
        return std::nullopt;
    }
    return device;
}

void forgetDescriptor(int fd) {
    Library& lib = library();
    if (lib.openCount.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard lock(lib.mutex);
    if (lib.openDevices.erase(fd) > 0)
        lib.openCount.fetch_sub(1);
}

// dup and dup2 share the memfd, so the copy is the same drive.
int noteDuplicate(int original, int copy) {
    if (copy < 0 || copy == original)
        return copy;
    forgetDescriptor(copy);
    if (const auto device = deviceOf(original)) {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        lib.openDevices[copy] = OpenDevice{device->drive, device->inode, -1};
        lib.openCount.fetch_add(1);
    }
    return copy;
}

// ---------------------------------------------------------------------------
// Reading the disc, with the drive's delays and faults.

bool readBin(const Drive& drive, std::int64_t offset, std::uint8_t* out, std::size_t bytes) {
    // Parts outside the bin read as silence, as a displaced read at the
    // disc's edges would.
    const std::int64_t binBytes = std::int64_t{drive.disc->leadOut} * kRawSectorBytes;
    std::memset(out, 0, bytes);
    const std::int64_t begin = std::max<std::int64_t>(offset, 0);
    const std::int64_t end =
        std::min<std::int64_t>(offset + static_cast<std::int64_t>(bytes), binBytes);
    for (std::int64_t at = begin; at < end;) {
        const ssize_t got =
            pread(drive.binFd, out + (at - offset), static_cast<size_t>(end - at), at);
        if (got <= 0)
            return false;
        at += got;
    }
    return true;
}

// The sr driver's ioctls go through its own retry loop, which sleeps 2 s
// after each "becoming ready" answer, ten times at most. False when the
// drive was still not ready after the last try.
bool retryWhileBecomingReady(Drive& drive, const char* what) {
    const std::int64_t left = spinUpLeft(drive);
    if (left <= 0)
        return true;
    const RetriedWait wait = srDriverRetries(left);
    trace("%s %s: becoming ready, the driver retries for %lld ms", what, drive.devicePath.c_str(),
          static_cast<long long>(wait.waitMs));
    sleepMs(static_cast<double>(wait.waitMs));
    return wait.ready;
}

// The ioctls that the sr and cdrom drivers answer by sending the drive a
// command through the sr driver's retry loop (CDROM_DISC_STATUS counts the
// tracks with READ TOC); CDROMMULTISESSION answers from what the driver
// learnt at the open.
bool sentThroughDriverRetries(unsigned long request) {
    switch (request) {
    case CDROMREADTOCHDR:
    case CDROMREADTOCENTRY:
    case CDROM_DISC_STATUS:
    case CDROMSUBCHNL:
    case CDROM_GET_MCN:
        return true;
    default:
        return false;
    }
}

// Changes a few samples of each sector in a corrupt range, differently on
// each read (and in each process), as a drive's error concealment does.
void concealErrors(Drive& drive, std::int32_t lsn, std::int32_t count, std::uint64_t readNumber,
                   std::uint8_t* out) {
    for (const CorruptRange& corrupt : drive.config.corrupt) {
        const std::int32_t first = std::max(lsn, corrupt.range.first);
        const std::int32_t last = std::min(lsn + count - 1, corrupt.range.last);
        for (std::int32_t sector = first; sector <= last; ++sector) {
            std::uint8_t* samples = out + static_cast<std::size_t>(sector - lsn) * kRawSectorBytes;
            std::uint64_t roll =
                mix(corrupt.seed ^ mix(static_cast<std::uint64_t>(sector)) ^ (readNumber << 32) ^
                    (static_cast<std::uint64_t>(getpid()) << 48));
            for (int i = 0; i < kConcealedSamplesPerSector; ++i) {
                roll = mix(roll);
                const std::size_t word = (roll >> 8) % (kRawSectorBytes / 2);
                // Never zero, so the sample is always wrong.
                const auto change = static_cast<std::uint16_t>((roll >> 40) | 1);
                samples[word * 2] ^= static_cast<std::uint8_t>(change);
                samples[word * 2 + 1] ^= static_cast<std::uint8_t>(change >> 8);
            }
        }
    }
}

// Changes every sample of each sector in a misprinted range, the same way
// on every read and in every process: reads agree on the wrong audio.
void misprintSectors(const Drive& drive, std::int32_t lsn, std::int32_t count, std::uint8_t* out) {
    for (const CorruptRange& misprint : drive.config.misprint) {
        const std::int32_t first = std::max(lsn, misprint.range.first);
        const std::int32_t last = std::min(lsn + count - 1, misprint.range.last);
        for (std::int32_t sector = first; sector <= last; ++sector) {
            std::uint8_t* samples = out + static_cast<std::size_t>(sector - lsn) * kRawSectorBytes;
            std::uint64_t roll = mix(misprint.seed ^ mix(static_cast<std::uint64_t>(sector)));
            for (std::size_t word = 0; word < kRawSectorBytes / 2; ++word) {
                roll = mix(roll);
                // Never zero, so the sample is always wrong.
                const auto change = static_cast<std::uint16_t>((roll >> 40) | 1);
                samples[word * 2] ^= static_cast<std::uint8_t>(change);
                samples[word * 2 + 1] ^= static_cast<std::uint8_t>(change >> 8);
            }
        }
    }
}

// A read whose every sector the drive holds in its cache, answered from
// there; false when it must go to the disc.
bool readFromCache(Drive& drive, std::int32_t lsn, std::int32_t count, std::uint8_t* out) {
    if (drive.config.cacheSectors == 0)
        return false;
    std::lock_guard lock(drive.cacheMutex);
    for (std::int32_t i = 0; i < count; ++i) {
        const auto it = std::find_if(drive.cache.begin(), drive.cache.end(),
                                     [&](const auto& entry) { return entry.first == lsn + i; });
        if (it == drive.cache.end())
            return false;
        std::memcpy(out + static_cast<std::size_t>(i) * kRawSectorBytes, it->second.data(),
                    kRawSectorBytes);
    }
    return true;
}

void keepInCache(Drive& drive, std::int32_t lsn, std::int32_t count, const std::uint8_t* data) {
    if (drive.config.cacheSectors == 0)
        return;
    std::lock_guard lock(drive.cacheMutex);
    auto& cache = drive.cache;
    for (std::int32_t i = 0; i < count; ++i) {
        std::erase_if(cache, [&](const auto& entry) { return entry.first == lsn + i; });
        const std::uint8_t* sector = data + static_cast<std::size_t>(i) * kRawSectorBytes;
        cache.emplace_back(lsn + i, std::vector<std::uint8_t>(sector, sector + kRawSectorBytes));
    }
    while (cache.size() > drive.config.cacheSectors)
        cache.pop_front();
}

std::optional<Sense> readAudio(int fd, Drive& drive, std::int32_t lsn, std::int32_t count,
                               std::uint8_t* out) {
    const DriveConfig& config = drive.config;
    for (const SectorRange& range : config.hang)
        if (range.touches(lsn, count)) {
            trace("read %s %d+%d: hangs", drive.devicePath.c_str(), lsn, count);
            hangForever();
        }
    for (const StuckRange& stuck : config.stuck)
        if (stuck.range.touches(lsn, count)) {
            trace("read %s %d+%d: stuck for %u s", drive.devicePath.c_str(), lsn, count,
                  stuck.seconds);
            waitStuck(drive.devicePath, stuck.seconds);
            trace("read %s %d+%d: timed out", drive.devicePath.c_str(), lsn, count);
            // The kernel's error handling aborts the command; the ioctl
            // fails with EIO.
            return kAbortedCommand;
        }
    // The cache answers at once, with what the disc gave when it was read.
    if (readFromCache(drive, lsn, count, out)) {
        trace("read %s %d+%d: from the cache", drive.devicePath.c_str(), lsn, count);
        return std::nullopt;
    }

    double waitMs = 0;
    if (config.spinupMs > 0) {
        const int events = presenceOf(drive).events;
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        const auto it = lib.openDevices.find(fd);
        if (it != lib.openDevices.end() && it->second.spunUpAt != events) {
            it->second.spunUpAt = events;
            waitMs += config.spinupMs;
        }
    }
    {
        std::lock_guard lock(drive.cacheMutex);
        if (drive.headAt != lsn)
            waitMs += kSeekMs;
        drive.headAt = lsn + count;
    }
    if (config.speed)
        waitMs += count * 1000.0 / (75.0 * *config.speed);
    for (const SlowRange& slow : config.slow) {
        const std::int32_t first = std::max(lsn, slow.range.first);
        const std::int32_t last = std::min(lsn + count - 1, slow.range.last);
        if (first <= last)
            waitMs += static_cast<double>(last - first + 1) * slow.extraMs;
    }
    sleepMs(waitMs);

    for (const SectorRange& range : config.bad)
        if (range.touches(lsn, count))
            return kUnrecoveredReadError;
    for (std::size_t i = 0; i < config.flaky.size(); ++i) {
        const FlakyRange& flaky = config.flaky[i];
        if (!flaky.range.touches(lsn, count))
            continue;
        auto& failures = library().session->flakyFailures[drive.slot][i];
        std::uint32_t given = failures.load();
        while (given < flaky.failures) {
            if (failures.compare_exchange_weak(given, given + 1))
                return kUnrecoveredReadError;
        }
    }

    // A drive with a read offset delivers the samples N earlier than the
    // sector's own (later for a negative N).
    std::int64_t offset = std::int64_t{lsn} * kRawSectorBytes - std::int64_t{config.readOffset} * 4;
    const std::uint64_t readNumber = drive.reads.fetch_add(1);
    if (config.jitter) {
        const std::uint64_t roll =
            mix(config.jitter->seed ^ mix(static_cast<std::uint64_t>(lsn) ^ (readNumber << 32)));
        if (static_cast<double>(roll % 10000) < config.jitter->percent * 100) {
            auto frames = static_cast<std::int32_t>((roll >> 20) % kMaxJitterFrames) + 1;
            if ((roll >> 40) & 1)
                frames = -frames;
            offset += std::int64_t{frames} * 4; // whole stereo samples
            trace("read %s %d+%d: displaced by %d samples", drive.devicePath.c_str(), lsn, count,
                  frames);
        }
    }
    if (!readBin(drive, offset, out, static_cast<std::size_t>(count) * kRawSectorBytes))
        return kUnrecoveredReadError;
    concealErrors(drive, lsn, count, readNumber, out);
    misprintSectors(drive, lsn, count, out);
    keepInCache(drive, lsn, count, out);
    if (const std::string& counter = library().readsPath; !counter.empty())
        addToFileCount(counter, count);
    return std::nullopt;
}

bool readRaw(const Drive& drive, std::int32_t lsn, std::uint8_t* out) {
    return readBin(drive, std::int64_t{lsn} * kRawSectorBytes, out, kRawSectorBytes);
}

int sendPacket(int fd, Drive& drive, cdrom_generic_command* command) {
    Library& lib = library();
    const Presence presence = presenceOf(drive);
    bool eventPending = false;
    if (command->cmd[0] == 0x4A) {
        std::lock_guard lock(lib.mutex);
        eventPending = drive.mediaEventSeen != presence.events;
        drive.mediaEventSeen = presence.events;
    }
    // CDROM_SEND_PACKET goes to the drive once: "becoming ready" comes back
    // at once as the command's sense.
    const DriveView view{drive.config, presence.disc, presence.tray, eventPending,
                         presence.disc && spinUpLeft(drive) > 0};
    std::uint8_t cdb[12];
    std::memcpy(cdb, command->cmd, sizeof cdb);
    std::size_t transferred = 0;
    const auto sense = runPacket(
        view, cdb, command->buffer, command->buffer ? command->buflen : 0,
        [&](std::int32_t lsn, std::int32_t count, std::uint8_t* out) {
            return readAudio(fd, drive, lsn, count, out);
        },
        [&](std::int32_t lsn, std::uint8_t* out) { return readRaw(drive, lsn, out); }, transferred);
    if (!sense) {
        trace("packet %s %02x %02x %02x%02x%02x%02x %02x%02x%02x %02x -> %zu bytes",
              drive.devicePath.c_str(), cdb[0], cdb[1], cdb[2], cdb[3], cdb[4], cdb[5], cdb[6],
              cdb[7], cdb[8], cdb[9], transferred);
        command->stat = 0;
        return 0;
    }
    trace("packet %s %02x %02x %02x%02x%02x%02x %02x%02x%02x %02x -> sense %x/%02x/%02x",
          drive.devicePath.c_str(), cdb[0], cdb[1], cdb[2], cdb[3], cdb[4], cdb[5], cdb[6], cdb[7],
          cdb[8], cdb[9], sense->key, sense->asc, sense->ascq);
    if (command->sense)
        writeSense(*sense, reinterpret_cast<std::uint8_t*>(command->sense), sizeof(request_sense));
    command->stat = 2; // CHECK CONDITION
    errno = EIO;
    return -1;
}

int deviceIoctl(int fd, Drive& drive, unsigned long request, void* argument) {
    if (!attached(drive)) {
        // The kernel answers a descriptor of a device that has gone so.
        trace("ioctl %s: the drive is unplugged", drive.devicePath.c_str());
        errno = ENODEV;
        return -1;
    }
    if (request == CDROM_SEND_PACKET)
        return sendPacket(fd, drive, static_cast<cdrom_generic_command*>(argument));
    Library& lib = library();
    const Presence presence = presenceOf(drive);
    if (request == CDROM_MEDIA_CHANGED) {
        std::lock_guard lock(lib.mutex);
        const bool changed = drive.mediaChangedSeen != presence.events;
        drive.mediaChangedSeen = presence.events;
        trace("ioctl %s CDROM_MEDIA_CHANGED -> %d", drive.devicePath.c_str(), changed ? 1 : 0);
        return changed ? 1 : 0;
    }
    Presence now = presence;
    if (presence.disc && sentThroughDriverRetries(request)) {
        if (!retryWhileBecomingReady(drive, "ioctl")) {
            trace("ioctl %s 0x%lx: still becoming ready, given up", drive.devicePath.c_str(),
                  request);
            if (request == CDROM_DISC_STATUS) // the track count's failure as its answer
                return CDS_NO_DISC;
            errno = ENOMEDIUM;
            return -1;
        }
        now = presenceOf(drive); // the disc may have left meanwhile
    }
    const IoctlResult result = runIoctl(
        DriveView{drive.config, now.disc, now.tray, false, now.disc && spinUpLeft(drive) > 0},
        request, argument);
    const char* name = ioctlName(request);
    trace("ioctl %s %s(0x%lx) -> %d %s", drive.devicePath.c_str(), name ? name : "?", request,
          result.error ? -1 : result.value, result.error ? std::strerror(result.error) : "");
    if (result.error) {
        errno = result.error;
        return -1;
    }
    return result.value;
}

// Cooked 2048-byte reads of data sectors at the descriptor's offset, as
// libcdio's generic reader does with lseek and read.
ssize_t deviceRead(int fd, Drive& drive, void* buffer, size_t bytes) {
    if (!attached(drive)) {
        errno = ENODEV;
        return -1;
    }
    const Presence presence = presenceOf(drive);
    if (!presence.disc) {
        errno = ENOMEDIUM;
        return -1;
    }
    const off_t position = lseek(fd, 0, SEEK_CUR);
    constexpr off_t kCooked = 2048;
    if (position < 0 || position % kCooked != 0 || bytes % kCooked != 0) {
        errno = EINVAL;
        return -1;
    }
    std::uint8_t raw[kRawSectorBytes];
    size_t done = 0;
    for (; done < bytes; done += kCooked) {
        const auto lsn = static_cast<std::int32_t>((position + static_cast<off_t>(done)) / kCooked);
        if (lsn >= presence.disc->leadOut)
            break;
        const CueTrack* track = presence.disc->trackAt(lsn);
        if (!track || track->audio || !readRaw(drive, lsn, raw)) {
            if (done == 0) {
                errno = EIO;
                return -1;
            }
            break;
        }
        std::memcpy(static_cast<std::uint8_t*>(buffer) + done, raw + 16, kCooked);
    }
    lseek(fd, position + static_cast<off_t>(done), SEEK_SET);
    return static_cast<ssize_t>(done);
}

// ---------------------------------------------------------------------------
// sysfs.

std::string sysfsText(const std::string& text, std::size_t width) {
    std::string padded = text;
    if (padded.size() < width)
        padded.resize(width, ' ');
    return padded + "\n";
}

bool writeFile(const std::string& path, const std::string& text) {
    const int fd = real::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    real::close(fd);
    return ok;
}

std::string scsiName(const Drive& drive) {
    const ScsiAddress a = scsiAddress(drive.config);
    return std::to_string(a.host) + ":" + std::to_string(a.channel) + ":" +
           std::to_string(a.target) + ":" + std::to_string(a.lun);
}

// The device's folder below the tree's root, as the kernel nests it.
std::string deviceFolder(const Drive& drive) {
    const ScsiAddress a = scsiAddress(drive.config);
    return "devices/velunor-simdrive/host" + std::to_string(a.host) + "/target" +
           std::to_string(a.host) + ":" + std::to_string(a.channel) + ":" +
           std::to_string(a.target) + "/" + scsiName(drive);
}

bool buildSysfs(const std::string& root) {
    for (const auto& drive : library().drives) {
        const std::string device = root + "/" + deviceFolder(*drive);
        const std::string block = device + "/block/" + drive->config.deviceName();
        std::string made = root;
        for (std::string_view rest = std::string_view(block).substr(root.size() + 1);;) {
            const auto slash = rest.find('/');
            made += "/" + std::string(rest.substr(0, slash));
            if (mkdir(made.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
        const std::string number = std::to_string(drive->config.index);
        const bool ok =
            writeFile(device + "/type", "5\n") &&
            writeFile(device + "/vendor", sysfsText(drive->config.vendor, 8)) &&
            writeFile(device + "/model", sysfsText(drive->config.model, 16)) &&
            writeFile(device + "/rev", sysfsText(drive->config.revision, 4)) &&
            writeFile(block + "/dev", std::to_string(kCdromMajor) + ":" + number + "\n") &&
            writeFile(block + "/removable", "1\n") && writeFile(block + "/ro", "0\n") &&
            writeFile(block + "/size", "2097151\n") &&
            symlink(("../../../" + scsiName(*drive)).c_str(), (block + "/device").c_str()) == 0;
        if (!ok)
            return false;
        mkdir((root + "/class").c_str(), 0755);
        mkdir((root + "/class/block").c_str(), 0755);
        if (symlink(
                ("../../" + deviceFolder(*drive) + "/block/" + drive->config.deviceName()).c_str(),
                (root + "/class/block/" + drive->config.deviceName()).c_str()) != 0)
            return false;
    }
    return true;
}

void removeTree(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        forEachEntry(path, [&](const std::string& name) { removeTree(path + "/" + name); });
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// The tree depends only on the drives' numbers and inquiry texts, so all
// processes with the same drives share one, written once.
const std::string& sysfsRoot() {
    static std::once_flag once;
    std::call_once(once, [] {
        Library& lib = library();
        std::uint64_t hash = 0x5EED;
        for (const auto& drive : lib.drives)
            for (const std::string& part :
                 {std::to_string(drive->config.index), drive->config.vendor, drive->config.model,
                  drive->config.revision, scsiName(*drive)})
                for (const char c : part + '\x1F')
                    hash = mix(hash ^ static_cast<unsigned char>(c));
        const std::string base = scratchFolder();
        char name[64];
        std::snprintf(name, sizeof name, "/velunor-simdrive-sysfs-%u-%016llx",
                      static_cast<unsigned>(getuid()), static_cast<unsigned long long>(hash));
        const std::string root = base + name;
        struct stat info {};
        if (stat((root + "/class/block").c_str(), &info) == 0) {
            lib.sysfsRoot = root;
            return;
        }
        // Written aside and renamed into place, so no process sees half a tree.
        std::string scratch = root + ".XXXXXX";
        if (!mkdtemp(scratch.data()))
            return;
        if (buildSysfs(scratch) &&
            (rename(scratch.c_str(), root.c_str()) == 0 || errno == EEXIST || errno == ENOTEMPTY)) {
            lib.sysfsRoot = root;
        }
        removeTree(scratch);
    });
    return library().sysfsRoot;
}

// The redirected path of a sysfs path that belongs to a simulated drive.
std::optional<std::string> redirectSysfs(const char* path) {
    if (!path || std::strncmp(path, "/sys/", 5) != 0)
        return std::nullopt;
    Library& lib = ready();
    if (!lib.active)
        return std::nullopt;
    const std::string_view text = path;
    auto under = [&](std::string_view prefix) {
        return text.starts_with(prefix) &&
               (text.size() == prefix.size() || text[prefix.size()] == '/');
    };
    std::optional<std::string> target;
    for (const auto& drive : lib.drives) {
        if (!attached(*drive))
            continue;
        const std::string name = drive->config.deviceName();
        for (const std::string& prefix : {"/sys/class/block/" + name, "/sys/block/" + name,
                                          "/sys/dev/block/" + std::to_string(kCdromMajor) + ":" +
                                              std::to_string(drive->config.index)}) {
            if (under(prefix))
                target = "/class/block/" + name + std::string(text.substr(prefix.size()));
        }
    }
    if (!target && under("/sys/devices/velunor-simdrive"))
        target = std::string(text.substr(4));
    if (!target)
        return std::nullopt;
    const std::string& root = sysfsRoot();
    if (root.empty())
        return std::nullopt;
    return root + *target;
}

// A resolved path inside the tree, told as the /sys path it stands for.
void unredirect(char* resolved) {
    const std::string& root = library().sysfsRoot;
    if (!resolved || root.empty() || std::strncmp(resolved, root.c_str(), root.size()) != 0)
        return;
    const std::string rest = resolved + root.size();
    std::snprintf(resolved, PATH_MAX, "/sys%s", rest.c_str());
}

// What a listing of a folder gains.
std::optional<std::pair<std::vector<std::string>, unsigned char>> extraEntries(const char* path) {
    if (!path)
        return std::nullopt;
    std::string_view folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    unsigned char type;
    if (folder == "/sys/class/block" || folder == "/sys/block")
        type = DT_LNK;
    else if (folder == "/dev")
        type = DT_BLK;
    else
        return std::nullopt;
    Library& lib = ready();
    if (!lib.active)
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& drive : lib.drives)
        if (attached(*drive))
            names.push_back(drive->config.deviceName());
    return std::make_pair(std::move(names), type);
}

// A path as this library answers it: the device, a redirected sysfs path or
// the path itself.
struct Resolved {
    Drive* drive = nullptr;
    std::optional<std::string> redirected;
    const char* path(const char* original) const {
        return redirected ? redirected->c_str() : original;
    }
};

Resolved resolve(int dirfd, const char* path) {
    Resolved resolved;
    if (!path || path[0] != '/')
        return resolved; // relative paths are never ours
    (void)dirfd;
    resolved.drive = driveForDevice(path);
    if (resolved.drive && !attached(*resolved.drive)) {
        // No node while the drive is unplugged: a path that does not exist
        // answers in its place.
        resolved.drive = nullptr;
        resolved.redirected = "/proc/velunor-simdrive-unplugged" + std::string(path);
    } else if (!resolved.drive) {
        resolved.redirected = redirectSysfs(path);
    }
    return resolved;
}

int openAt(int dirfd, const char* path, int flags, mode_t mode) {
    if (path && path[0] == '/' && driveForDevice(path))
        noteAnyOpen();
    const Resolved resolved = resolve(dirfd, path);
    if (resolved.drive)
        return openDevice(*resolved.drive, flags);
    static auto* const realOpenat = nextSymbol<decltype(::openat)>("openat");
    return realOpenat(dirfd, resolved.path(path), flags, mode);
}

mode_t modeArgument(int flags, va_list arguments) {
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        return static_cast<mode_t>(va_arg(arguments, int));
    return 0;
}

void fillStatx(const struct stat& info, struct statx* out) {
    std::memset(out, 0, sizeof *out);
    out->stx_mask = STATX_BASIC_STATS;
    out->stx_blksize = static_cast<std::uint32_t>(info.st_blksize);
    out->stx_nlink = static_cast<std::uint32_t>(info.st_nlink);
    out->stx_uid = info.st_uid;
    out->stx_gid = info.st_gid;
    out->stx_mode = static_cast<std::uint16_t>(info.st_mode);
    out->stx_ino = info.st_ino;
    out->stx_rdev_major = major(info.st_rdev);
    out->stx_rdev_minor = minor(info.st_rdev);
    out->stx_dev_major = major(info.st_dev);
    out->stx_dev_minor = minor(info.st_dev);
}

int accessCheck(const Drive& drive, int how) {
    if (drive.config.denied && (how & (R_OK | W_OK)) != 0) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

// Remembers a listing of a folder that gains the simulated devices.
void noteListing(DIR* dir, const char* path) {
    if (!dir)
        return;
    auto extra = extraEntries(path);
    if (!extra)
        return;
    Library& lib = library();
    std::lock_guard lock(lib.dirMutex);
    Library::Listing& listing = lib.listings[dir];
    listing = {};
    listing.extra = std::move(extra->first);
    listing.type = extra->second;
}

template <typename RealFopen>
FILE* openStream(RealFopen* real, const char* path, const char* mode) {
    if (path && path[0] == '/' && driveForDevice(path))
        noteAnyOpen();
    const Resolved resolved = resolve(AT_FDCWD, path);
    if (resolved.drive) {
        const int fd = openDevice(*resolved.drive, O_RDONLY | O_NONBLOCK);
        return fd < 0 ? nullptr : fdopen(fd, mode);
    }
    return real(resolved.path(path), mode);
}

template <typename RealGetxattr>
ssize_t attributeOf(RealGetxattr* real, const char* path, const char* name, void* value,
                    size_t size) {
    const Resolved resolved = resolve(AT_FDCWD, path);
    if (resolved.drive) {
        errno = ENODATA; // the device node carries no extended attributes
        return -1;
    }
    return real(resolved.path(path), name, value, size);
}

// stat and lstat: a device node is no link, so both answer alike.
template <typename RealStat> int statPath(RealStat* real, const char* path, struct stat* buffer) {
    const Resolved resolved = resolve(AT_FDCWD, path);
    if (resolved.drive) {
        *buffer = deviceStat(*resolved.drive);
        return 0;
    }
    return real(resolved.path(path), buffer);
}

// A fork while another thread holds a lock would leave the child's copy
// locked for ever; the watch thread's ioctls and a spawn may well overlap.
void lockForFork() {
    library().mutex.lock();
    library().dirMutex.lock();
}
void unlockAfterFork() {
    library().dirMutex.unlock();
    library().mutex.unlock();
}

__attribute__((constructor)) void startUp() {
    pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
    ready();
}

__attribute__((destructor)) void shutDown() {
    Library& lib = library();
    // Also when the creator exec'd another program in its place.
    if (sessionCreator(lib.sessionPath) != getpid())
        return;
    unlink(lib.sessionPath.c_str());
    // The helper ends once the reads that wait on it have had their answers;
    // we do not wait for that. It is init's child then.
    if (lib.stuckDevice)
        real::close(lib.stuckDevice->input);
}

} // namespace
} // namespace velunor::simdrive

// ---------------------------------------------------------------------------
// The exported hooks. Their declarations come from the libc headers, so the
// noexcept clauses match glibc's.

using namespace velunor::simdrive;

extern "C" {

// The library stands before the ASan runtime in a sanitized program.
const char* __asan_default_options() {
    return "verify_asan_link_order=0";
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openAt(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openAt(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openAt(dirfd, path, flags | O_LARGEFILE, mode);
}

int __open_2(const char* path, int flags) {
    return openAt(AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
    return openAt(AT_FDCWD, path, flags | O_LARGEFILE, 0);
}
int __openat_2(int dirfd, const char* path, int flags) {
    return openAt(dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char* path, int flags) {
    return openAt(dirfd, path, flags | O_LARGEFILE, 0);
}

FILE* fopen(const char* path, const char* mode) {
    static auto* const real = nextSymbol<decltype(::fopen)>("fopen");
    return openStream(real, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    static auto* const real = nextSymbol<decltype(::fopen64)>("fopen64");
    return openStream(real, path, mode);
}

int dup(int fd) noexcept {
    static auto* const real = nextSymbol<decltype(::dup)>("dup");
    return noteDuplicate(fd, real(fd));
}

int dup2(int fd, int copy) noexcept {
    static auto* const real = nextSymbol<decltype(::dup2)>("dup2");
    return noteDuplicate(fd, real(fd, copy));
}

int dup3(int fd, int copy, int flags) noexcept {
    static auto* const real = nextSymbol<decltype(::dup3)>("dup3");
    return noteDuplicate(fd, real(fd, copy, flags));
}

int close(int fd) {
    forgetDescriptor(fd);
    return real::close(fd);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (const auto device = deviceOf(fd))
        return deviceIoctl(fd, *device->drive, request, argument);
    static auto* const real = nextSymbol<int(int, unsigned long, ...)>("ioctl");
    return real(fd, request, argument);
}

ssize_t read(int fd, void* buffer, size_t bytes) {
    if (const auto device = deviceOf(fd))
        return deviceRead(fd, *device->drive, buffer, bytes);
    return real::read(fd, buffer, bytes);
}

// What read becomes in programs built with _FORTIFY_SOURCE (cd-info, dd).
ssize_t __read_chk(int fd, void* buffer, size_t bytes, size_t bufferSize) {
    if (const auto device = deviceOf(fd))
        return deviceRead(fd, *device->drive, buffer, std::min(bytes, bufferSize));
    static auto* const real = nextSymbol<ssize_t(int, void*, size_t, size_t)>("__read_chk");
    return real(fd, buffer, bytes, bufferSize);
}

int stat(const char* path, struct stat* buffer) noexcept {
    static auto* const real = nextSymbol<decltype(::stat)>("stat");
    return statPath(real, path, buffer);
}

int stat64(const char* path, struct stat64* buffer) noexcept {
    static_assert(sizeof(struct stat) == sizeof(struct stat64));
    return stat(path, reinterpret_cast<struct stat*>(buffer));
}

int lstat(const char* path, struct stat* buffer) noexcept {
    static auto* const real = nextSymbol<decltype(::lstat)>("lstat");
    return statPath(real, path, buffer);
}

int lstat64(const char* path, struct stat64* buffer) noexcept {
    return lstat(path, reinterpret_cast<struct stat*>(buffer));
}

int fstatat(int dirfd, const char* path, struct stat* buffer, int flags) noexcept {
    static auto* const real = nextSymbol<decltype(::fstatat)>("fstatat");
    if (path[0] == '\0' && (flags & AT_EMPTY_PATH)) {
        if (const auto device = deviceOf(dirfd)) {
            *buffer = deviceStat(*device->drive);
            return 0;
        }
    }
    const Resolved resolved = resolve(dirfd, path);
    if (resolved.drive) {
        *buffer = deviceStat(*resolved.drive);
        return 0;
    }
    return real(dirfd, resolved.path(path), buffer, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* buffer, int flags) noexcept {
    return fstatat(dirfd, path, reinterpret_cast<struct stat*>(buffer), flags);
}

int fstat(int fd, struct stat* buffer) noexcept {
    if (const auto device = deviceOf(fd)) {
        *buffer = deviceStat(*device->drive);
        return 0;
    }
    return real::fstat(fd, buffer);
}

int fstat64(int fd, struct stat64* buffer) noexcept {
    return fstat(fd, reinterpret_cast<struct stat*>(buffer));
}

int statx(int dirfd, const char* path, int flags, unsigned int mask,
          struct statx* buffer) noexcept {
    static auto* const real = nextSymbol<decltype(::statx)>("statx");
    if (path[0] == '\0' && (flags & AT_EMPTY_PATH)) {
        if (const auto device = deviceOf(dirfd)) {
            fillStatx(deviceStat(*device->drive), buffer);
            return 0;
        }
    }
    const Resolved resolved = resolve(dirfd, path);
    if (resolved.drive) {
        fillStatx(deviceStat(*resolved.drive), buffer);
        return 0;
    }
    return real(dirfd, resolved.path(path), flags, mask, buffer);
}

int access(const char* path, int how) noexcept {
    static auto* const real = nextSymbol<decltype(::access)>("access");
    const Resolved resolved = resolve(AT_FDCWD, path);
    if (resolved.drive)
        return accessCheck(*resolved.drive, how);
    return real(resolved.path(path), how);
}

int faccessat(int dirfd, const char* path, int how, int flags) noexcept {
    static auto* const real = nextSymbol<decltype(::faccessat)>("faccessat");
    const Resolved resolved = resolve(dirfd, path);
    if (resolved.drive)
        return accessCheck(*resolved.drive, how);
    return real(dirfd, resolved.path(path), how, flags);
}

ssize_t readlink(const char* path, char* buffer, size_t size) noexcept {
    static auto* const real = nextSymbol<decltype(::readlink)>("readlink");
    const Resolved resolved = resolve(AT_FDCWD, path);
    if (resolved.drive) {
        errno = EINVAL; // a device node, not a link
        return -1;
    }
    return real(resolved.path(path), buffer, size);
}

ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size) noexcept {
    static auto* const real = nextSymbol<decltype(::readlinkat)>("readlinkat");
    const Resolved resolved = resolve(dirfd, path);
    if (resolved.drive) {
        errno = EINVAL;
        return -1;
    }
    return real(dirfd, resolved.path(path), buffer, size);
}

char* realpath(const char* path, char* resolvedPath) noexcept {
    static auto* const real = nextSymbol<decltype(::realpath)>("realpath");
    const Resolved resolved = resolve(AT_FDCWD, path);
    if (resolved.drive) {
        char* out = resolvedPath ? resolvedPath : static_cast<char*>(std::malloc(PATH_MAX));
        if (out)
            std::snprintf(out, PATH_MAX, "%s", resolved.drive->devicePath.c_str());
        return out;
    }
    char* out = real(resolved.path(path), resolvedPath);
    if (out && resolved.redirected)
        unredirect(out);
    return out;
}

char* canonicalize_file_name(const char* path) noexcept {
    return realpath(path, nullptr);
}

// ls -l asks for the links' security labels.
ssize_t getxattr(const char* path, const char* name, void* value, size_t size) noexcept {
    static auto* const real = nextSymbol<decltype(::getxattr)>("getxattr");
    return attributeOf(real, path, name, value, size);
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) noexcept {
    static auto* const real = nextSymbol<decltype(::lgetxattr)>("lgetxattr");
    return attributeOf(real, path, name, value, size);
}

DIR* opendir(const char* path) {
    static auto* const real = nextSymbol<decltype(::opendir)>("opendir");
    const Resolved resolved = resolve(AT_FDCWD, path);
    DIR* dir = real(resolved.path(path));
    noteListing(dir, path);
    return dir;
}

// libstdc++'s directory_iterator opens the folder with openat and lists it
// through fdopendir.
DIR* fdopendir(int fd) {
    static auto* const real = nextSymbol<decltype(::fdopendir)>("fdopendir");
    DIR* dir = real(fd);
    if (dir && library().active) {
        char path[PATH_MAX];
        static auto* const realReadlink = nextSymbol<decltype(::readlink)>("readlink");
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = realReadlink(link.c_str(), path, sizeof path - 1);
        if (length > 0) {
            path[length] = '\0';
            noteListing(dir, path);
        }
    }
    return dir;
}

int closedir(DIR* dir) {
    static auto* const real = nextSymbol<decltype(::closedir)>("closedir");
    {
        Library& lib = library();
        std::lock_guard lock(lib.dirMutex);
        lib.listings.erase(dir);
    }
    return real(dir);
}

void rewinddir(DIR* dir) noexcept {
    static auto* const real = nextSymbol<decltype(::rewinddir)>("rewinddir");
    {
        Library& lib = library();
        std::lock_guard lock(lib.dirMutex);
        if (const auto it = lib.listings.find(dir); it != lib.listings.end()) {
            it->second.next = 0;
            it->second.seen.clear();
        }
    }
    real(dir);
}

struct dirent64* readdir64(DIR* dir) {
    static auto* const real = nextSymbol<decltype(::readdir64)>("readdir64");
    Library& lib = library();
    bool listed;
    {
        std::lock_guard lock(lib.dirMutex);
        listed = lib.listings.count(dir) > 0;
    }
    const int savedErrno = errno;
    struct dirent64* entry = real(dir);
    if (!listed)
        return entry;
    std::lock_guard lock(lib.dirMutex);
    Library::Listing& listing = lib.listings[dir];
    if (entry) {
        listing.seen.emplace_back(entry->d_name);
        return entry;
    }
    if (errno != savedErrno)
        return nullptr; // a real error ends the listing
    while (listing.next < listing.extra.size()) {
        const std::string& name = listing.extra[listing.next++];
        // A machine with real drives of these numbers lists them already.
        if (std::find(listing.seen.begin(), listing.seen.end(), name) != listing.seen.end())
            continue;
        listing.entry = {};
        listing.entry.d_ino = 0x7E1D0000;
        listing.entry.d_off = static_cast<off64_t>(listing.next);
        listing.entry.d_reclen = sizeof listing.entry;
        listing.entry.d_type = listing.type;
        std::snprintf(listing.entry.d_name, sizeof listing.entry.d_name, "%s", name.c_str());
        return &listing.entry;
    }
    return nullptr;
}

struct dirent* readdir(DIR* dir) {
    static_assert(sizeof(struct dirent) == sizeof(struct dirent64));
    return reinterpret_cast<struct dirent*>(readdir64(dir));
}

} // extern "C"
