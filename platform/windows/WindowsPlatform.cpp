#include "platform/Platform.h"

#include "platform/windows/WindowsEcho.h"
#include "platform/windows/WindowsFileSystem.h"
#include "platform/windows/WindowsRegistry.h"
#include "platform/windows/WindowsShell.h"
#include "platform/windows/WindowsSystemInfo.h"

namespace qm {

namespace {

struct WindowsServices
{
    WindowsRegistry registry;
    WindowsFileSystem files;
    WindowsEcho echo;
    WindowsShell shell;
    WindowsSystemInfo system;
};

} // namespace

// On Windows nothing is emulated: there is one Windows, the game's wherever it is, and the
// folder chooser opens at the folder text itself.
Platform makePlatform(const GameSigns &)
{
    const auto services = std::make_shared<WindowsServices>();
    Platform platform{
        services->registry, services->files, services->echo, services->shell, services->system, {}, nullptr, nullptr};
    platform.owned = services;
    return platform;
}

} // namespace qm
