#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

// O_NOFOLLOW makes a symbolic link fail to open as a directory, so the walk
// never enters what a link points to.
constexpr int kOpenDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Deletes the entries of the directory open as `directoryFd` and closes it.
// The names are read first and deleted afterwards, because what readdir
// returns after an entry is removed is left open by POSIX.
void removeContents(int directoryFd) {
    DIR* directory = fdopendir(directoryFd);
    if (!directory) {
        close(directoryFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    // An entry that cannot be deleted stays, and so does this directory; the
    // walk goes on with the rest, and nobody is told.
    for (const std::string& name : names) {
        const int childFd = openat(directoryFd, name.c_str(), kOpenDirectoryFlags);
        if (childFd >= 0) {
            removeContents(childFd);
            unlinkat(directoryFd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(directoryFd, name.c_str(), 0);
        }
    }
    closedir(directory);
}

} // namespace

std::optional<fs::path> createPrivateDirectory(const fs::path& parent, std::string_view prefix) {
    std::string name = (parent / prefix).string() + "XXXXXX";
    if (!mkdtemp(name.data()))
        return std::nullopt;
    return fs::path(name);
}

WriteResult writeWholeFile(const fs::path& file, std::span<const unsigned char> bytes,
                           fs::perms permissions) {
    const auto mode = static_cast<mode_t>(permissions);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return WriteResult::Failed;
    bool complete = true;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            complete = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // open applies the umask, and an existing file keeps its old mode.
    if (fchmod(fd, mode) != 0)
        complete = false;
    if (close(fd) != 0)
        complete = false;
    return complete ? WriteResult::Written : WriteResult::Failed;
}

void removeTree(const fs::path& root) {
    if (root.empty())
        return;
    const int rootFd = open(root.c_str(), kOpenDirectoryFlags);
    if (rootFd < 0) {
        // Not a directory (or a link to one): remove the entry itself.
        unlink(root.c_str());
        return;
    }
    removeContents(rootFd);
    rmdir(root.c_str());
}

namespace {

// Puts `from` at `to` unless something is there already. renameat2 does it in
// one step where the file system supports RENAME_NOREPLACE; a hard link
// followed by an unlink does it elsewhere. Neither ever replaces `to`.
int renameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (link(from, to) != 0)
        return errno;
    unlink(from);
    return 0;
}

bool copyAll(int in, int out) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += w;
        }
    }
}

// The move across file systems: the data goes into the target folder under a
// private temporary name first, so that `to` appears only when it is whole.
MoveResult copyIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return MoveResult::Failed;
    struct stat info {};
    std::string temporary = (to.parent_path() / ".velunor-move-XXXXXX").string();
    const int out = fstat(in, &info) == 0 && S_ISREG(info.st_mode) ? mkostemp(temporary.data(), O_CLOEXEC) : -1;
    if (out < 0) {
        close(in);
        return MoveResult::Failed;
    }
    bool copied = copyAll(in, out);
    copied = fchmod(out, info.st_mode & 07777) == 0 && copied;
    copied = fsync(out) == 0 && copied;
    close(in);
    copied = close(out) == 0 && copied;
    if (!copied || renameNoReplace(temporary.c_str(), to.c_str()) != 0) {
        unlink(temporary.c_str());
        return MoveResult::Failed;
    }
    unlink(from.c_str());
    return MoveResult::Moved;
}

} // namespace

bool entryExists(const std::filesystem::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

MoveResult moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int error = renameNoReplace(from.c_str(), to.c_str());
    if (error == 0)
        return MoveResult::Moved;
    // Other file system, or one without hard links.
    if (error == EXDEV || error == EPERM)
        return entryExists(to) ? MoveResult::Failed : copyIntoPlace(from, to);
    return MoveResult::Failed;
}

} // namespace velunor::platform
