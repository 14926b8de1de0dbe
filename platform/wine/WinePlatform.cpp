#include "platform/Platform.h"

#include "platform/posix/DesktopShell.h"
#include "platform/posix/FileCalls.h"
#include "platform/posix/IcmpEcho.h"
#include "platform/wine/HostFileSystem.h"
#include "platform/wine/PrefixFinder.h"
#include "platform/wine/WinePrefix.h"
#include "platform/wine/WineRegistry.h"
#include "platform/wine/WineSystemInfo.h"

#include <QFile>

#include <sys/stat.h>

namespace qm {

namespace {

// The folder a host path names, as the system identifies it.
std::optional<std::pair<dev_t, ino_t>> identity(const std::optional<QByteArray> &host)
{
    struct stat st;
    if (!host || ::stat(host->constData(), &st) != 0)
        return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

// The services of one prefix; copies of the prefix share where it lies, so that all of them
// move together.
struct PrefixServices
{
    explicit PrefixServices(const WinePrefix &prefix) : registry(prefix), files(prefix), system(prefix) {}

    WineRegistry registry;
    HostFileSystem files;
    IcmpEcho echo;
    DesktopShell shell;
    WineSystemInfo system;
};

} // namespace

// On Linux the game runs under Wine: its registry, drives and computer are those of its
// prefix, read from the prefix's files. The prefix is the one the game was found in among
// the launchers' prefixes, and follows a folder the player gives that lies in another.
Platform makePlatform(const GameSigns &game)
{
    const PrefixSearch search = PrefixSearch::ofProcess();
    const auto known = std::make_shared<const std::vector<FoundPrefix>>(
        search.winePrefix.isEmpty() ? launcherPrefixes(search) : std::vector<FoundPrefix>());
    const auto used = std::make_shared<FoundPrefix>(choosePrefix(search, *known, game));

    const WinePrefix prefix(used->dir);
    const auto services = std::make_shared<PrefixServices>(prefix);
    Platform platform{services->registry,
                      services->files,
                      services->echo,
                      services->shell,
                      services->system,
                      {},
                      // The chooser shows the host's folders; the game sees them through its drives.
                      [prefix](const QString &folder) { return prefix.hostFolder(folder); },
                      [prefix](const QString &chosen) { return prefix.toWindowsPath(chosen).value_or(chosen); },
                      [used] { return used->description(); }};
    platform.owned = services;
    // $WINEPREFIX names the one prefix to use; otherwise a game folder in another prefix
    // moves every service there.
    if (search.winePrefix.isEmpty()) {
        platform.folderAccepted = [prefix, known, used](const QString &folder) {
            const std::optional<QByteArray> host = prefix.toHostPath(folder);
            if (!host)
                return folder;
            const std::optional<FoundPrefix> holder = prefixHolding(*host, *known, used->dir);
            if (!holder)
                return folder;
            const auto before = identity(host);
            *used = *holder;
            prefix.moveTo(holder->dir);
            // The text may reach another folder through the new prefix's drives: then the
            // folder is named by its host path, which every prefix reaches alike.
            if (identity(prefix.toHostPath(folder)) == before)
                return folder;
            return QFile::decodeName(realPath(*host).value_or(*host));
        };
    }
    return platform;
}

} // namespace qm
