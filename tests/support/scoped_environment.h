// Sets or removes environment variables for one test and puts the old
// values back afterwards.
#ifndef VELUNOR_TESTS_SUPPORT_SCOPED_ENVIRONMENT_H
#define VELUNOR_TESTS_SUPPORT_SCOPED_ENVIRONMENT_H

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace velunor::test_support {

class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // nullopt removes the variable.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace velunor::test_support

#endif
