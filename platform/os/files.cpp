#include "platform/os/files.h"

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

// Writes all of `bytes` to `fd`; false when the file takes no more (a full
// disk, a size limit) or the write fails otherwise.
bool writeAll(int fd, std::span<const unsigned char> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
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
    bool complete = writeAll(fd, bytes);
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

int systemRenameNoReplace(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int systemLink(const char* from, const char* to) {
    return link(from, to);
}

int systemRename(const char* from, const char* to) {
    return rename(from, to);
}

// How a file system says that it cannot do a call at all, rather than
// something about this file or folder (EACCES, ENOENT, EROFS, ...): EINVAL
// for a flag it does not know (FUSE, older file systems), ENOSYS for a call
// it or the kernel lacks, EOPNOTSUPP for an operation it does not have,
// EPERM for hard links on file systems without them (FAT, exFAT).
bool cannotDoThisCall(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

enum class Placement { Placed, Taken, OtherFileSystem, Failed };

Placement placementAfter(int error) {
    if (error == EEXIST)
        return Placement::Taken;
    if (error == EXDEV)
        return Placement::OtherFileSystem;
    return Placement::Failed;
}

// The last way to put `from` at `to` without a no-replace rename or a hard
// link: the exclusive create claims the name (the file system answers
// EEXIST when any entry has it, in whatever letter case it compares names),
// and the rename then replaces nothing but that claim of ours.
//
// A crash between the two leaves an empty file under the track's name and
// the data still at `from`; across file systems that is the hidden
// temporary file, which holds the whole copy by then. That is the least bad
// a crash can leave: an empty file is plainly no finished track, no player
// takes it for one, and the next run passes its name over for the
// bracketed one. Writing the data into the claim itself would leave a file
// cut short under the track's name, which plays as if whole up to the cut.
Placement renameOntoClaim(const char* from, const char* to, const MoveCalls& calls) {
    const int claim = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (claim < 0)
        return placementAfter(errno);
    close(claim);
    if (calls.rename(from, to) == 0)
        return Placement::Placed;
    const int error = errno;
    unlink(to);
    // Some file systems (shares behind FUSE bridges) refuse to rename onto
    // any entry, the claim included. There a plain rename never replaces, so
    // it can do without the claim.
    if (error == EEXIST)
        return calls.rename(from, to) == 0 ? Placement::Placed : placementAfter(errno);
    return placementAfter(error);
}

// Puts `from` at `to` unless something is there already, in the first of
// three ways the file system allows: renameat2 with RENAME_NOREPLACE in one
// step; a hard link, which fails when `to` exists, followed by an unlink;
// the claim above. None ever replaces an entry it did not make.
Placement placeNoReplace(const char* from, const char* to, const MoveCalls& calls) {
    if (calls.renameNoReplace(from, to) == 0)
        return Placement::Placed;
    if (const int error = errno; !cannotDoThisCall(error))
        return placementAfter(error);
    if (calls.link(from, to) == 0) {
        unlink(from);
        return Placement::Placed;
    }
    if (const int error = errno; !cannotDoThisCall(error))
        return placementAfter(error);
    return renameOntoClaim(from, to, calls);
}

bool copyAll(int in, int out) {
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!writeAll(out, std::span(buffer).first(static_cast<std::size_t>(n))))
            return false;
    }
}

// A new, empty, owner-only file in `folder` under a private temporary name
// beginning with `prefix`, open for writing; -1 when the folder takes none.
int createTemporaryFile(const fs::path& folder, std::string_view prefix, std::string& name) {
    name = (folder / prefix).string() + "XXXXXX";
    return mkostemp(name.data(), O_CLOEXEC);
}

// The last steps of a temporary file before it takes a file's place: the
// mode of the file it stands for, its data on the disk, closed. Whether
// all of that worked, the mode aside: a file system without modes (some
// FUSE drivers, network shares) may refuse it, and the file is whole all the
// same, owner-only as made.
bool finishTemporaryFile(int fd, mode_t mode) {
    fchmod(fd, mode & 07777);
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

// The move across file systems: the data goes into the target folder under a
// private temporary name first, so that `to` appears only when it is whole.
MoveResult copyIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to,
                         const MoveCalls& calls) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return MoveResult::Failed;
    struct stat info {};
    std::string temporary;
    const int out = fstat(in, &info) == 0 && S_ISREG(info.st_mode)
                        ? createTemporaryFile(to.parent_path(), ".velunor-move-", temporary)
                        : -1;
    if (out < 0) {
        close(in);
        return MoveResult::Failed;
    }
    bool copied = copyAll(in, out);
    close(in);
    copied = finishTemporaryFile(out, info.st_mode) && copied;
    const Placement placement =
        copied ? placeNoReplace(temporary.c_str(), to.c_str(), calls) : Placement::Failed;
    if (placement != Placement::Placed) {
        unlink(temporary.c_str());
        return placement == Placement::Taken ? MoveResult::Taken : MoveResult::Failed;
    }
    unlink(from.c_str());
    return MoveResult::Moved;
}

} // namespace

bool entryExists(const std::filesystem::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

const MoveCalls& systemMoveCalls() {
    static constexpr MoveCalls calls{systemRenameNoReplace, systemLink, systemRename};
    return calls;
}

MoveResult moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                             const MoveCalls& calls) {
    switch (placeNoReplace(from.c_str(), to.c_str(), calls)) {
    case Placement::Placed:
        return MoveResult::Moved;
    case Placement::Taken:
        return MoveResult::Taken;
    case Placement::OtherFileSystem:
        return entryExists(to) ? MoveResult::Taken : copyIntoPlace(from, to, calls);
    case Placement::Failed:
        break;
    }
    return MoveResult::Failed;
}

bool replaceFileContents(const fs::path& file,
                         std::span<const std::span<const unsigned char>> parts) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::string draft;
    const int out = createTemporaryFile(file.parent_path(), ".velunor-draft-", draft);
    if (out < 0)
        return false;
    bool written = true;
    for (const auto& part : parts)
        written = written && writeAll(out, part);
    written = finishTemporaryFile(out, info.st_mode) && written;
    if (!written || rename(draft.c_str(), file.c_str()) != 0) {
        unlink(draft.c_str());
        return false;
    }
    return true;
}

} // namespace velunor::platform
