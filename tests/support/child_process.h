// Runs a program as a child process for tests: in a chosen working
// directory, with extra environment variables, capturing standard output.
#ifndef VELUNOR_TESTS_SUPPORT_CHILD_PROCESS_H
#define VELUNOR_TESTS_SUPPORT_CHILD_PROCESS_H

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velunor::test_support {

struct ChildResult {
    int exitStatus = -1; // -1 when the child did not exit normally
    std::string output;  // standard output
    std::string errors;  // standard error
};

struct ChildOptions {
    std::filesystem::path workingDirectory;
    // Variables set (or, with nullopt, removed) on top of this process's
    // environment.
    std::map<std::string, std::optional<std::string>> environment;
};

// argv[0] is the program path as the child sees it.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Starts without waiting; the caller must wait with waitChild.
pid_t startChild(const std::vector<std::string>& argv, const ChildOptions& options = {});
int waitChild(pid_t pid);

// A fresh directory under the temporary directory, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::vector<unsigned char> readFileBytes(const std::filesystem::path& file);

} // namespace velunor::test_support

#endif
