#pragma once

#include "platform/Platform.h"

#include <QString>

#include <array>
#include <string_view>

// What the game is, named once for the whole program: its registry key, its executable and
// usual folders, its settings file, and where it lives on the internet.
namespace Game {

// The game's key below HKEY_CURRENT_USER, and its values that name the installation folder
// and the client version.
inline const QString Key = QStringLiteral("Software\\QuenmarOnline");
inline const QString FolderValue = QStringLiteral("Directory");
inline const QString VersionValue = QStringLiteral("Version");

// The game's executable, in its installation folder.
inline const QString Executable = QStringLiteral("quenmar.exe");

// The usual installation folders, tried in this order when the key names none. Each is
// tested in lower case and, when it exists, kept in its mixed case.
struct UsualFolder
{
    QString tested;
    QString stored;
};
inline const std::array<UsualFolder, 4> UsualFolders = {{
    {QStringLiteral("c:\\program files\\quenmaronline"), QStringLiteral("c:\\Program files\\QuenmarOnline")},
    {QStringLiteral("d:\\program files\\quenmaronline"), QStringLiteral("d:\\Program files\\QuenmarOnline")},
    {QStringLiteral("e:\\program files\\quenmaronline"), QStringLiteral("e:\\Program files\\QuenmarOnline")},
    {QStringLiteral("c:\\quenmaronline"), QStringLiteral("c:\\QuenmarOnline")},
}};

// The game client's settings file, appended to the installation folder, and the header
// its text starts with, followed by the client version and a blank.
inline const QString SettingsFile = QStringLiteral("\\config\\setup.ini");
inline constexpr std::string_view SettingsHeader = "# Quenmar Online ";

// The game's web host; the recovery pages lie below it.
inline const QString WebHost = QStringLiteral("www.quenmaronline.com");
// Where password recovery requests are mailed.
inline const QString SupportMail = QStringLiteral("support@quenmaronline.com");

// What the system's services are told of the game, to find the Windows it is installed in
// where there are several (Wine prefixes): its key and folder value, and its executable in
// those usual folders that lie on drive C:.
inline qm::GameSigns signs()
{
    qm::GameSigns signs{Key, FolderValue, {}};
    for (const UsualFolder &folder : UsualFolders) {
        if (folder.tested.startsWith(QLatin1String("c:\\")))
            signs.executables.append(folder.tested + QLatin1Char('\\') + Executable);
    }
    return signs;
}

} // namespace Game
