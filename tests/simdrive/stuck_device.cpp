// velunor-stuck-device: a block device whose every read waits in the kernel,
// uninterruptibly, and then fails with EIO, as a drive's command that the
// kernel has to time out. A read at byte S * 4096 waits S seconds.
//
//   velunor-stuck-device
//
// It mounts a small FUSE file system on a fresh folder (in $XDG_RUNTIME_DIR,
// else /tmp) holding one file, and makes that file the backing file of a
// free loop device. A process that reads the loop device with O_DIRECT
// waits for the block layer, in state D, while the loop driver's kernel
// thread waits for this program's answer; no signal ends that wait, SIGKILL
// included. The loop driver takes one read after another, so reads that
// come together wait one after the other, as a drive's commands do.
//
// Once the device is ready its path ("/dev/loopN") is printed on one line
// of standard output. The program then serves reads until its standard input
// reaches its end (the caller closed it, or ended) and the reads that wait
// then have had their answers; then it lets the loop device go, unmounts and
// exits. It needs /dev/fuse, /dev/loop-control and
// the right to mount (root); without them it prints why on standard error
// and exits with status 1 before printing anything.
#define FUSE_USE_VERSION 31

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fuse.h>
#include <linux/loop.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kFileName = "/disc";
constexpr off_t kBytesPerSecond = 4096;
// Room for any 32-bit number of seconds; the file takes no space.
constexpr off_t kFileBytes = kBytesPerSecond << 32;

std::string mountPoint;
std::atomic<bool> ending{false};
std::atomic<int> readsWaiting{0};

void sleepSeconds(unsigned seconds) {
    timespec wait{static_cast<time_t>(seconds), 0};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

int getAttributes(const char* path, struct stat* info, fuse_file_info*) {
    *info = {};
    if (std::strcmp(path, "/") == 0) {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kFileName) != 0)
        return -ENOENT;
    info->st_mode = S_IFREG | 0444;
    info->st_nlink = 1;
    info->st_size = kFileBytes;
    return 0;
}

int openFile(const char* path, fuse_file_info* file) {
    if (std::strcmp(path, kFileName) != 0)
        return -ENOENT;
    // No page cache: every read of the loop device comes here.
    file->direct_io = 1;
    return 0;
}

int readFile(const char*, char*, std::size_t, off_t offset, fuse_file_info*) {
    ++readsWaiting;
    sleepSeconds(static_cast<unsigned>(offset / kBytesPerSecond));
    --readsWaiting;
    return -EIO;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "velunor-stuck-device: %s: %s\n", what, std::strerror(errno));
    if (!mountPoint.empty()) {
        umount2(mountPoint.c_str(), MNT_DETACH);
        rmdir(mountPoint.c_str());
    }
    _exit(1);
}

// Runs beside the FUSE loop, which answers the look-up and open of the
// backing file: binds it to a loop device, tells the caller, and waits for
// the end of standard input.
void serve() {
    const std::string file = mountPoint + kFileName;
    const int backing = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (backing < 0)
        fail(file.c_str());
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        fail("/dev/loop-control");
    int device = -1;
    std::string devicePath;
    // Another program may take the free device between the two calls.
    for (int attempt = 0; attempt < 10 && device < 0; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0)
            fail("LOOP_CTL_GET_FREE");
        devicePath = "/dev/loop" + std::to_string(number);
        const int fd = open(devicePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fail(devicePath.c_str());
        loop_config config{};
        config.fd = static_cast<__u32>(backing);
        config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0)
            device = fd;
        else if (errno == EBUSY)
            close(fd);
        else
            fail("LOOP_CONFIGURE");
    }
    if (device < 0)
        fail("no free loop device");
    close(backing);
    close(control);
    std::printf("%s\n", devicePath.c_str());
    std::fflush(stdout);

    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0 || errno == EINTR) {
    }
    // A read that waits is held to its end, as the drive's command would be.
    while (readsWaiting > 0)
        sleepSeconds(1);
    // Our descriptor was the device's last but the reader's: with
    // autoclear the loop device lets the file go when the reader is done.
    ending = true;
    close(device);
    umount2(mountPoint.c_str(), MNT_DETACH);
    rmdir(mountPoint.c_str());
    // Ending closes /dev/fuse, so whatever still waits gets its error now.
    _exit(0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder =
        std::string(runtime && *runtime ? runtime : "/tmp") + "/velunor-stuck-XXXXXX";
    if (!mkdtemp(folder.data()))
        fail("mkdtemp");
    mountPoint = folder;

    fuse_operations operations{};
    operations.getattr = getAttributes;
    operations.open = openFile;
    operations.read = readFile;
    char name[] = "velunor-stuck-device";
    char* arguments[] = {name};
    fuse_args args = FUSE_ARGS_INIT(1, arguments);
    fuse* filesystem = fuse_new(&args, &operations, sizeof operations, nullptr);
    if (!filesystem)
        fail("fuse_new");
    if (fuse_mount(filesystem, mountPoint.c_str()) != 0)
        fail("fuse_mount");
    std::thread(serve).detach();
    fuse_loop_mt(filesystem, 0);
    // The unmount at the end stops the loop; the serving thread exits.
    while (ending)
        pause();
    fail("the FUSE loop ended");
}
