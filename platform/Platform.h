#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace qm {

class EchoTransport;
class FileSystem;
class Registry;
class Shell;
class SystemInfo;

// Everything the window needs of the operating system, in one piece. The program's is made
// by makePlatform(), one implementation per system (platform/wine/WinePlatform.cpp on
// Linux, platform/windows/WindowsPlatform.cpp on Windows, chosen in platform/CMakeLists.txt),
// and handed to the window by the start-up; a test hands the window one of fakes it keeps
// itself.
struct Platform
{
    Registry &registry;
    FileSystem &files;
    EchoTransport &echo;
    Shell &shell;
    SystemInfo &system;
    // Hosts on the public internet that answer echo requests, tried in this order.
    QStringList publicHosts;
    // Where the folder chooser opens for a folder text; the text itself when not set.
    std::function<QString(const QString &folder)> hostFolder;
    // The folder text for a folder the chooser gave: the path under which the game sees
    // it; the chosen folder itself when not set.
    std::function<QString(const QString &chosen)> windowsFolder;
    // What the player is told of where the game's registry, drives and computer are read
    // (the Wine prefix on Linux): nothing when not set.
    std::function<QString()> whereFound{};
    // Told of a folder the player's prompt accepted: when it lies in another Windows (a
    // Wine prefix other than the one in use), the services read that one from then on.
    // Gives the folder text that names the same folder afterwards. Not set: no move.
    std::function<QString(const QString &folder)> folderAccepted{};
    // Keeps alive what the references above name when this platform owns it (the
    // system's own services); empty when the caller keeps the services itself.
    std::shared_ptr<const void> owned{};
};

// What the services are told of the game, to recognise where it is installed: its key below
// HKEY_CURRENT_USER, the value of that key that names the installation folder, and the
// paths of its executable in its usual folders. The program's own are in app/Game.h.
struct GameSigns
{
    QString key;
    QString folderValue;
    QStringList executables;
};

// The system's own services, for the game `game` (the Windows it is installed in, where
// there may be several). No public hosts: the start-up names them.
Platform makePlatform(const GameSigns &game);

} // namespace qm
