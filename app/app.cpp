#include "app/app.h"

#include "app/payload.h"
#include "drives/drive_discovery.h"
#include "platform/cd/cd_devices.h"
#include "platform/os/files.h"
#include "platform/os/system.h"

#include <utility>

namespace velunor::app {
namespace {

constexpr std::string_view kWorkDirPrefix = "velunor-";

template <typename Hook, typename... Args> void callHook(const Hook& hook, Args&&... args) {
    if (hook)
        hook(std::forward<Args>(args)...);
}

// A fresh private directory in the temporary directory; empty when it cannot
// be made, which start-up passes over in silence: the jobs that need it
// later produce no file.
std::filesystem::path createWorkDir() {
    return platform::createPrivateDirectory(platform::temporaryDirectory(), kWorkDirPrefix)
        .value_or(std::filesystem::path());
}

} // namespace

App::App(StartupHooks hooks) : hooks_(std::move(hooks)) {}

int App::run() {
    startUp();
    callHook(hooks_.runMainWindow, *this);
    return shutDown();
}

void App::startUp() {
    callHook(hooks_.initialiseToolkit);
    state_.processLookup = platform::checkProcessLookup();

    callHook(hooks_.decodeButtonIcons);

    const base::LanguageChoice language = base::chooseLanguage(platform::userDefaultLanguageName());
    state_.UiLanguage = language.UiLanguage;
    state_.noDiscImage = language.noDiscImage;
    callHook(hooks_.decodeNoDiscImage, state_.noDiscImage);

    state_.LookMode = base::lookModeFor(platform::systemVersion());

    // The extractor runs in WorkDir and must see the same image drives.
    platform::pinImageListToAbsolutePaths();
    state_.WorkDir = createWorkDir();
    writePayload(state_.WorkDir);

    // Discovery shows its own message when there is no CD drive; start-up
    // goes on all the same.
    drives::DiscoverDrives(drives_, state_.UiLanguage);
    state_.DriveList = drives_.DriveList.value_or(std::string());
}

int App::shutDown() {
    // Whatever cannot be deleted stays, WorkDir with it; the exit code is
    // not touched by it. An extractor that the kernel still holds in a
    // drive's command (killed, but not dead before the command times out)
    // has its working directory here and track.wav open: neither stops the
    // removal, and killed, it writes nothing after. The program does not
    // wait for it; once we are gone, init reaps it when the command ends.
    platform::removeTree(state_.WorkDir);
    callHook(hooks_.releaseToolkit);
    return exitStatus_;
}

} // namespace velunor::app
