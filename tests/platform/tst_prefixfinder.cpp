// Finding the prefix the game lives in, on home folders laid out like the launchers'
// players' own: each launcher's files and folders, the choice among several prefixes,
// $WINEPREFIX, hostile launcher files and prefixes, and the prefix a folder lies in.

#include "LauncherHome.h"

#include "platform/wine/PrefixFinder.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using Game = LauncherHome::Game;

namespace {

// A launcher's game file in YAML, with the prefix under game.prefix; withPrefix fills in @PREFIX@,
// while @HOME@ and @OTHER@ are left in the text as they are.
const QByteArray lutrisGame = R"(game:
  exe: drive_c/Games/Quenmar/quenmar.exe
  prefix: @PREFIX@
game_slug: quenmar-online
name: Quenmar Online
requires: null
slug: quenmar-online-1702000000
system:
  env:
    DXVK_HUD: '0'
wine:
  version: wine-ge-8-26-x86_64
year: 2003
)";

// A library list in which the second library, under @OTHER@/SteamLibrary, lists 2400030 among its
// apps. The rows expect the prefix in that same number's compatdata folder, either in that library
// or in the first one.
const QByteArray libraryFolders = R"("libraryfolders"
{
	"0"
	{
		"path"		"@HOME@/.local/share/Steam"
		"label"		""
		"contentid"		"4411873402738453021"
		"totalsize"		"0"
		"apps"
		{
			"228980"		"318394213"
		}
	}
	"1"
	{
		"path"		"@OTHER@/SteamLibrary"
		"label"		"games disk"
		"contentid"		"7261839462384716273"
		"totalsize"		"982345183232"
		"apps"
		{
			"2400030"		"734003200"
		}
	}
}
)";

// The older layout of the library list, where the libraries beyond the main one stand as plain
// numbered values at the top level instead of as blocks.
const QByteArray oldLibraryFolders = R"("LibraryFolders"
{
	"TimeNextStatsReport"		"1702000000"
	"ContentStatsID"		"-4411873402738453021"
	"1"		"@OTHER@/SteamLibrary"
}
)";

// A launcher's per-game settings in JSON. The prefix is the winePrefix string inside the game's
// object, beside other settings that the finder has to pass over.
const QByteArray heroicGame = R"({
  "Quenmar": {
    "autoInstallDxvk": true,
    "enableEsync": true,
    "nvidiaPrime": false,
    "wineCrossoverBottle": "Heroic",
    "winePrefix": "@PREFIX@",
    "wineVersion": {
      "bin": "@HOME@/.config/heroic/tools/wine/Wine-GE-Proton8-26/bin/wine",
      "name": "Wine - Wine-GE-Proton8-26",
      "type": "wine"
    }
  },
  "version": "v0",
  "explicit": true
}
)";

// Takes the text by value, so the shared constant is never changed. Each row gets its own copy
// with every @PREFIX@ replaced.
QByteArray withPrefix(QByteArray text, const QByteArray &prefix)
{
    return text.replace("@PREFIX@", prefix);
}

// Makes a hostile entry in place of a file: a pipe nobody writes to, an endless device,
// a link to itself, a folder, or a file even root cannot read.
bool plant(const QByteArray &path, const QString &kind)
{
    ::unlink(path.constData());
    // Each branch first relies on the unlink above. It fails without harm when nothing is there,
    // and it clears any earlier file so that mkfifo, symlink or mkdir can create the entry.
    if (kind == QLatin1String("pipe"))
        return ::mkfifo(path.constData(), 0644) == 0;
    if (kind == QLatin1String("endless device"))
        return ::symlink("/dev/zero", path.constData()) == 0;
    // Opening a link whose target is itself fails with a loop error, so anything that follows it
    // finds nothing.
    if (kind == QLatin1String("link to itself"))
        return ::symlink(path.constData(), path.constData()) == 0;
    if (kind == QLatin1String("folder"))
        return ::mkdir(path.constData(), 0755) == 0;
    // Mode 0 stops a non-root owner from reading, but root passes over mode bits. That is why root
    // gets a link to a file whose read at offset 0 fails instead.
    if (kind == QLatin1String("unreadable")) {
        // A regular file whose reading fails, for root too.
        if (::geteuid() == 0)
            return ::symlink("/proc/self/mem", path.constData()) == 0;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0);
        return fd >= 0 && ::close(fd) == 0;
    }
    // An unknown kind returns false, so the row's QVERIFY fails instead of quietly testing an
    // ordinary file.
    return false;
}

} // namespace

// QTest runs these slots in the order they are declared, and each _data slot fills the rows of the
// slot that follows it.
class TestPrefixFinder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachLauncher_data();
    void eachLauncher();
    void choiceAmongSeveral_data();
    void choiceAmongSeveral();
    void signsHanded_data();
    void signsHanded();
    void winePrefixAlone();
    void eachPrefixOnce();
    void hostileLauncherFiles_data();
    void hostileLauncherFiles();
    void prefixHolding_data();
    void prefixHolding();
    void description();
};

// Each row builds one launcher's layout and expects that launcher's prefix to be chosen over
// decoys that are newer.
void TestPrefixFinder::eachLauncher_data()
{
    QTest::addColumn<QString>("prefix"); // where the game lives, below the test's root
    QTest::addColumn<int>("holds"); // Game::Key or Game::Folder
    QTest::addColumn<QStringList>("files"); // launcher files: path, text, path, text ...
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("launcher");

    // Game is stored in the column as int and turned back into Game when the prefix is made.
    const int key = int(Game::Key);
    const int folder = int(Game::Folder);
    const QString none;
    auto text = [](const QByteArray &bytes) { return QString::fromUtf8(bytes); };

    // The prefix lies outside home, so only the game file's prefix entry can lead there.
    QTest::newRow("Lutris: the game's file names its prefix")
        << "other/wine/quenmar" << key
        << QStringList{"home/.config/lutris/games/quenmar-online-1702000000.yml",
                       text(withPrefix(lutrisGame, "@OTHER@/wine/quenmar"))}
        << none << none << "Lutris";
    // The prefix is written with ~, so the finder has to expand it to the test's home to reach the
    // folder.
    QTest::newRow("Lutris: a prefix under ~")
        << "home/wine-prefixes/quenmar" << folder
        << QStringList{"home/.config/lutris/games/quenmar.yml", text(withPrefix(lutrisGame, "~/wine-prefixes/quenmar"))}
        << none << none << "Lutris";
    QTest::newRow("Lutris: game files in the data folder")
        << "other/wine/quenmar" << key
        << QStringList{"home/.local/share/lutris/games/quenmar.yml",
                       text(withPrefix(lutrisGame, "@OTHER@/wine/quenmar"))}
        << none << none << "Lutris";
    QTest::newRow("Lutris: $XDG_CONFIG_HOME")
        << "other/wine/quenmar" << key
        << QStringList{"xdg-config/lutris/games/quenmar.yml", text(withPrefix(lutrisGame, "@OTHER@/wine/quenmar"))}
        << "xdg-config" << none << "Lutris";
    // There are no launcher files, so the prefix has to be found by looking in the launcher's
    // default folder.
    QTest::newRow("Lutris: the default Games folder")
        << "home/Games/quenmar-online" << folder << QStringList() << none << none << "Lutris";
    QTest::newRow("Steam: a second library on another disk")
        << "other/SteamLibrary/steamapps/compatdata/2400030/pfx" << key
        << QStringList{"home/.local/share/Steam/steamapps/libraryfolders.vdf", text(libraryFolders)} << none << none
        << "Steam";
    // The old-format list sits under ~/.steam/steam instead of ~/.local/share/Steam, and it still
    // leads to the second library.
    QTest::newRow("Steam: the library list of before 2021")
        << "other/SteamLibrary/steamapps/compatdata/2400030/pfx" << key
        << QStringList{"home/.steam/steam/steamapps/libraryfolders.vdf", text(oldLibraryFolders)} << none << none
        << "Steam";
    // This prefix only holds the folder, with no key, yet it wins because the decoys made in
    // eachLauncher hold nothing.
    QTest::newRow("Steam: the main library")
        << "home/.local/share/Steam/steamapps/compatdata/2400030/pfx" << folder
        << QStringList{"home/.local/share/Steam/steamapps/libraryfolders.vdf", text(libraryFolders)} << none << none
        << "Steam";
    QTest::newRow("Steam: Flatpak")
        << "other/SteamLibrary/steamapps/compatdata/2400030/pfx" << key
        << QStringList{"home/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/libraryfolders.vdf",
                       text(libraryFolders)}
        << none << none << "Steam";
    // There are no files here, because each folder in the bottles folder is itself a candidate.
    // The Other-Game bottle made beside it holds nothing.
    QTest::newRow("Bottles") << "home/.local/share/bottles/bottles/Quenmar-Online" << key << QStringList() << none
                             << none << "Bottles";
    QTest::newRow("Bottles: $XDG_DATA_HOME")
        << "xdg-data/bottles/bottles/Games" << folder << QStringList() << none << "xdg-data"
        << "Bottles";
    QTest::newRow("Bottles: Flatpak") << "home/.var/app/com.usebottles.bottles/data/bottles/bottles/Quenmar" << key
                                      << QStringList() << none << none << "Bottles";
    QTest::newRow("Heroic: the game's settings name its prefix")
        << "other/heroic/Quenmar" << key
        << QStringList{"home/.config/heroic/GamesConfig/Quenmar.json",
                       text(withPrefix(heroicGame, "@OTHER@/heroic/Quenmar"))}
        << none << none << "Heroic";
    // The Flatpak settings path is searched just like the native one, and the prefix only holds
    // the folder.
    QTest::newRow("Heroic: Flatpak settings")
        << "other/heroic/Quenmar" << folder
        << QStringList{"home/.var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig/Quenmar.json",
                       text(withPrefix(heroicGame, "@OTHER@/heroic/Quenmar"))}
        << none << none << "Heroic";
    QTest::newRow("Heroic: the default Prefixes folder")
        << "home/Games/Heroic/Prefixes/default/Quenmar Online" << key << QStringList() << none << none << "Heroic";
    QTest::newRow("PlayOnLinux") << "home/.PlayOnLinux/wineprefix/QuenmarOnline" << key << QStringList() << none << none
                                 << "PlayOnLinux";
}

void TestPrefixFinder::eachLauncher()
{
    QFETCH(QString, prefix);
    QFETCH(int, holds);
    QFETCH(QStringList, files);
    QFETCH(QString, configHome);
    QFETCH(QString, dataHome);
    QFETCH(QString, launcher);

    LauncherHome home;
    // The game's prefix is written at 100, which is older than ~/.wine at 900 and the other bottle
    // at 800. The choice can only be right if the game's signs rank above how recently a prefix
    // was written.
    QVERIFY(home.makePrefix(prefix, Game(holds), 100));
    // ~/.wine, written later, without the game; and a prefix of another game beside.
    QVERIFY(home.makePrefix(QStringLiteral("home/.wine"), Game::Nothing, 900));
    QVERIFY(home.makePrefix(QStringLiteral("home/.local/share/bottles/bottles/Other-Game"), Game::Nothing, 800));
    // The list is read as path, text pairs. The condition i + 1 < size skips a last element left
    // without a partner, and an empty list writes nothing.
    for (qsizetype i = 0; i + 1 < files.size(); i += 2)
        QVERIFY(home.writeFile(files.at(i), files.at(i + 1).toUtf8()));

    qm::PrefixSearch search = home.search();
    // An empty column leaves the search's default folder in place. Only rows that name a folder
    // send it elsewhere.
    if (!configHome.isEmpty())
        search.configHome = home.at(configHome);
    if (!dataHome.isEmpty())
        search.dataHome = home.at(dataHome);
    // launcherPrefixes collects the candidates, and choosePrefix weighs each of them against the
    // game's signs.
    const qm::FoundPrefix chosen = qm::choosePrefix(search, qm::launcherPrefixes(search), LauncherHome::signs());
    QCOMPARE(chosen.dir, home.at(prefix));
    QCOMPARE(chosen.launcher, launcher);
}

void TestPrefixFinder::choiceAmongSeveral_data()
{
    // Prefixes as "name kind seconds": Bottles bottles, or ~/.wine for ".wine". Kinds other
    // than the Game ones are prefixes holding the game folder whose user.reg is hostile.
    QTest::addColumn<QStringList>("prefixes");
    QTest::addColumn<QString>("chosen");

    // Among keys, the latest time wins. Here b at 300 beats c at 200 and a at 100.
    QTest::newRow("the key written last") << QStringList{"a key 100", "b key 300", "c key 200"} << "b";
    QTest::newRow("the key written last, listed first") << QStringList{"a key 300", "b key 100"} << "a";
    // Holding a key ranks above holding a folder, whatever the times: a folder written at 500
    // loses to a key written at 100.
    QTest::newRow("a key beats a folder written later") << QStringList{"a folder 500", "b key 100"} << "b";
    // A prefix with the key but without its Directory value counts as holding nothing, so the
    // older folder at 100 wins.
    QTest::newRow("a key without Directory is no key") << QStringList{"a accounts 500", "b folder 100"} << "b";
    // c is the newest, at 900, but it holds nothing, so it is not considered.
    QTest::newRow("the folder written last") << QStringList{"a folder 100", "b folder 300", "c nothing 900"} << "b";
    // ~/.wine competes under the same rule as the bottles, so its key at 300 wins over a key at
    // 100.
    QTest::newRow("~/.wine written last") << QStringList{"a key 100", ".wine key 300"} << ".wine";
    QTest::newRow("~/.wine written first") << QStringList{"a key 300", ".wine key 100"} << "a";
    // When no prefix holds any sign of the game, the choice falls back to ~/.wine. This holds even
    // when ~/.wine itself was never made, as in the next row.
    QTest::newRow("no game anywhere: ~/.wine") << QStringList{"a nothing 100", "b accounts 200"} << ".wine";
    QTest::newRow("no prefix at all: ~/.wine") << QStringList() << ".wine";
    // This hive is newer, at 900, but it is cut off before the game's folder value, so it cannot
    // rank above a at 100.
    QTest::newRow("damaged hive") << QStringList{"a key 100", "b damaged 900"} << "a";
    QTest::newRow("hive of another version") << QStringList{"a key 100", "b version-3 900"} << "a";
    // Each of these hostile hives is newer than a, so a is chosen only if reading the hostile hive
    // returns without a result.
    QTest::newRow("hive is a pipe") << QStringList{"a key 100", "b pipe 900"} << "a";
    QTest::newRow("hive is an endless device") << QStringList{"a key 100", "b endless-device 900"} << "a";
    QTest::newRow("hive links to itself") << QStringList{"a key 100", "b link-to-itself 900"} << "a";
    QTest::newRow("hive is a folder") << QStringList{"a folder 100", "b folder-hive 900"} << "a";
    QTest::newRow("hive cannot be read") << QStringList{"a folder 100", "b unreadable 900"} << "a";
    // The bottle's own folder is a link to itself, not a folder, so the search has to step over
    // it.
    QTest::newRow("prefix links to itself") << QStringList{"a key 100", "b looping-prefix 900"} << "a";
}

void TestPrefixFinder::choiceAmongSeveral()
{
    QFETCH(QStringList, prefixes);
    QFETCH(QString, chosen);

    LauncherHome home;
    // Maps the name ".wine" to ~/.wine and any other name to a folder of that name in the bottles
    // folder.
    auto place = [&](const QString &name) {
        return name == QLatin1String(".wine") ? QStringLiteral("home/.wine")
                                              : QStringLiteral("home/.local/share/bottles/bottles/") + name;
    };
    for (const QString &row : prefixes) {
        // Rows have the form "name kind seconds". For example, "b key 300" makes bottle b holding
        // the key, written at 300.
        const QStringList parts = row.split(QLatin1Char(' '));
        const QString where = place(parts.at(0));
        const QString kind = parts.at(1);
        const int written = parts.at(2).toInt();
        // The hive path is worked out for every row but is used only by the hostile kinds in the
        // last branch.
        const QByteArray hive = home.host(where + QStringLiteral("/user.reg"));
        if (kind == QLatin1String("key")) {
            QVERIFY(home.makePrefix(where, Game::Key, written));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(home.makePrefix(where, Game::Folder, written));
        } else if (kind == QLatin1String("accounts")) {
            QVERIFY(home.makePrefix(where, Game::Accounts, written));
        } else if (kind == QLatin1String("nothing")) {
            QVERIFY(home.makePrefix(where, Game::Nothing, written));
        } else if (kind == QLatin1String("damaged")) {
            QVERIFY(home.makePrefix(where, Game::Key, written));
            const QByteArray text = LauncherHome::userReg(Game::Key);
            // Keeps the hive's text only up to the first place where the game's folder appears. If
            // the hive held the folder value and nothing else changed, this leaves a hive that
            // ends before that value.
            QVERIFY(home.writeFile(where + QStringLiteral("/user.reg"), text.left(text.indexOf("C:\\\\Games"))));
            // Rewriting the hive would leave it with the current time, so the row's time is set
            // again afterwards. The same applies at the next setWritten.
            QVERIFY(home.setWritten(where + QStringLiteral("/user.reg"), written));
        } else if (kind == QLatin1String("version-3")) {
            QVERIFY(home.makePrefix(where, Game::Key, written));
            // Changes the version line at the top of the hive from 2 to 3, while every key stays
            // as it was.
            QVERIFY(home.writeFile(where + QStringLiteral("/user.reg"),
                                   LauncherHome::userReg(Game::Key).replace("Version 2", "Version 3")));
            QVERIFY(home.setWritten(where + QStringLiteral("/user.reg"), written));
        } else if (kind == QLatin1String("looping-prefix")) {
            // The parent folder has to exist before the link can be made there. The link names its
            // own path, so following it loops.
            QDir().mkpath(home.at(QStringLiteral("home/.local/share/bottles/bottles")));
            QVERIFY(::symlink(home.host(where).constData(), home.host(where).constData()) == 0);
        } else {
            // The game's folder is there; only the hive is hostile.
            QVERIFY(home.makePrefix(where, Game::Folder, written));
            // Turns the row's kind into a name plant knows. Dashes become spaces, and
            // "folder-hive" becomes "folder hive" and then "folder". "pipe" and "unreadable" are
            // left as they are.
            QVERIFY(plant(hive, QString(kind)
                                    .replace(QLatin1Char('-'), QLatin1Char(' '))
                                    .replace(QLatin1String("folder hive"), QLatin1String("folder"))));
        }
    }

    const qm::FoundPrefix found
        = qm::choosePrefix(home.search(), qm::launcherPrefixes(home.search()), LauncherHome::signs());
    QCOMPARE(found.dir, home.at(place(chosen)));
    // Only ~/.wine comes without a launcher name; every other place in these rows is a bottle.
    QCOMPARE(found.launcher, chosen == QLatin1String(".wine") ? QString() : QStringLiteral("Bottles"));
}

void TestPrefixFinder::signsHanded_data()
{
    // Two bottles: "quenmar" with this game's key, "other" with another game's key (its
    // value "Path") and its executable in C:\Other, written later; ~/.wine has neither.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("folderValue");
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<QString>("chosen");

    const qm::GameSigns quenmar = LauncherHome::signs();
    // The game's own signs find the quenmar bottle, even though the other bottle is newer at 200
    // against 100.
    QTest::newRow("this game's signs") << quenmar.key << quenmar.folderValue << quenmar.executables << "quenmar";
    QTest::newRow("the other game's key") << "Software\\Other\\Game"
                                          << "Path" << QStringList() << "other";
    // Key and value names differ from the other bottle's in case only, and the row still expects
    // that bottle. So names are matched without regard to case.
    QTest::newRow("key names in another case") << "SOFTWARE\\other\\GAME"
                                               << "path" << QStringList() << "other";
    // Neither bottle has a value named Path under this key, so no prefix holds the signs, and
    // ~/.wine is chosen.
    QTest::newRow("the key without its folder value") << "Software\\QuenmarOnline"
                                                      << "Path" << QStringList() << ".wine";
    // The parent of a real key does not count as the key itself.
    QTest::newRow("the key's parent is no key") << "Software\\Other"
                                                << "Path" << QStringList() << ".wine";
    // The executable is named in lower case while the file lies in Other, and the row still
    // expects that bottle.
    QTest::newRow("the other game's executable") << "Software\\Nobody"
                                                 << "Directory" << QStringList{"c:\\other\\other.exe"} << "other";
    // No prefix has a drive D:, so the executable is found nowhere, and ~/.wine is chosen.
    QTest::newRow("an executable nowhere") << "Software\\Nobody"
                                           << "Directory" << QStringList{"d:\\other\\other.exe"} << ".wine";
}

void TestPrefixFinder::signsHanded()
{
    QFETCH(QString, key);
    QFETCH(QString, folderValue);
    QFETCH(QStringList, executables);
    QFETCH(QString, chosen);

    LauncherHome home;
    const QString bottles = QStringLiteral("home/.local/share/bottles/bottles/");
    QVERIFY(home.makePrefix(bottles + QStringLiteral("quenmar"), Game::Key, 100));
    QVERIFY(home.makePrefix(bottles + QStringLiteral("other"), Game::Nothing, 200));
    // Adds the other game's key section to a hive that otherwise holds nothing, with Path naming
    // C:\Other and its backslashes escaped as the hive format needs.
    QVERIFY(home.writeFile(bottles + QStringLiteral("other/user.reg"),
                           LauncherHome::userReg(Game::Nothing)
                               + "[Software\\\\Other\\\\Game] 1700000000\n\"Path\"=\"C:\\\\Other\"\n\n"));
    // The append rewrote the hive, so its time is set back to 200 to keep the other bottle the
    // newer one.
    QVERIFY(home.setWritten(bottles + QStringLiteral("other/user.reg"), 200));
    // Any file at this path will do as the executable, since the signs look only for where it is.
    QVERIFY(home.writeFile(bottles + QStringLiteral("other/drive_c/Other/other.exe"), "MZ"));
    // ~/.wine is the oldest at 50 and holds nothing, so it is only chosen when neither bottle
    // matches.
    QVERIFY(home.makePrefix(QStringLiteral("home/.wine"), Game::Nothing, 50));

    const qm::FoundPrefix found
        = qm::choosePrefix(home.search(), qm::launcherPrefixes(home.search()), {key, folderValue, executables});
    // chosen is either ".wine" or the bottle's name inside the bottles folder.
    QCOMPARE(found.dir, home.at(chosen == QLatin1String(".wine") ? QStringLiteral("home/.wine") : bottles + chosen));
}

void TestPrefixFinder::winePrefixAlone()
{
    LauncherHome home;
    QVERIFY(home.makePrefix(QStringLiteral("home/.local/share/bottles/bottles/Quenmar"), Game::Key, 900));
    QVERIFY(home.makePrefix(QStringLiteral("home/.wine"), Game::Key, 800));
    QVERIFY(home.makePrefix(QStringLiteral("other/set"), Game::Nothing, 100));
    qm::PrefixSearch search = home.search();
    // A set $WINEPREFIX wins over prefixes that hold the key and are newer: the bottle at 900 and
    // ~/.wine at 800, against an empty prefix at 100.
    search.winePrefix = home.at(QStringLiteral("other/set"));

    const qm::FoundPrefix found = qm::choosePrefix(search, qm::launcherPrefixes(search), LauncherHome::signs());
    QCOMPARE(found.dir, home.at(QStringLiteral("other/set")));
    // The launcher field names the variable itself.
    QCOMPARE(found.launcher, QStringLiteral("$WINEPREFIX"));

    // Even a folder that is no prefix at all.
    search.winePrefix = home.at(QStringLiteral("other/missing"));
    // Even with no candidates and a folder that does not exist, the path from $WINEPREFIX comes
    // back unchanged.
    QCOMPARE(qm::choosePrefix(search, {}, LauncherHome::signs()).dir, home.at(QStringLiteral("other/missing")));
}

void TestPrefixFinder::eachPrefixOnce()
{
    // ~/.steam/steam is a link to ~/.local/share/Steam, whose library list names itself and
    // a library reached through a link; a Lutris game names a bottle.
    LauncherHome home;
    const QString pfx = QStringLiteral("home/.local/share/Steam/steamapps/compatdata/2400030/pfx");
    QVERIFY(home.makePrefix(pfx, Game::Key, 100));
    QVERIFY(home.makePrefix(QStringLiteral("home/.local/share/bottles/bottles/Quenmar"), Game::Nothing, 200));
    QDir().mkpath(home.at(QStringLiteral("home/.steam")));
    // From now on, ~/.steam/steam and ~/.local/share/Steam are the same folder reached by two
    // paths.
    QVERIFY(
        QFile::link(home.at(QStringLiteral("home/.local/share/Steam")), home.at(QStringLiteral("home/.steam/steam"))));
    // The library list's second library, @OTHER@/SteamLibrary, is also made a link to that same
    // folder. The one compatdata prefix can therefore be reached in three ways.
    QVERIFY(
        QFile::link(home.at(QStringLiteral("home/.local/share/Steam")), home.at(QStringLiteral("other/SteamLibrary"))));
    QVERIFY(home.writeFile(QStringLiteral("home/.local/share/Steam/steamapps/libraryfolders.vdf"), libraryFolders));
    // The trailing slash is kept in the Lutris prefix, and the expected entry at the end keeps it
    // as well.
    QVERIFY(home.writeFile(QStringLiteral("home/.config/lutris/games/q.yml"),
                           withPrefix(lutrisGame, "@HOME@/.local/share/bottles/bottles/Quenmar/")));

    // Only the candidate list is checked here, with no choice made. The bottle is not listed again
    // by the bottles search, and the Steam prefix appears once.
    const std::vector<qm::FoundPrefix> found = qm::launcherPrefixes(home.search());
    QStringList dirs;
    for (const qm::FoundPrefix &prefix : found)
        dirs.append(prefix.launcher + QLatin1Char(' ') + prefix.dir);
    // The Lutris file names the bottle first; Steam's prefix is found through its first root.
    QCOMPARE(dirs, (QStringList{QStringLiteral("Lutris ")
                                    + home.at(QStringLiteral("home/.local/share/bottles/bottles/Quenmar/")),
                                QStringLiteral("Steam ")
                                    + home.at(QStringLiteral("home/.steam/steam/steamapps/compatdata/2400030/pfx"))}));
}

void TestPrefixFinder::hostileLauncherFiles_data()
{
    // A launcher file made hostile; had it been read as a launcher writes it, it would name
    // other/hidden, which holds the game and was written last.
    QTest::addColumn<QString>("path");
    // For the "text" kind, the row's bytes are written to the file. For any other kind, the bytes
    // are ignored and plant makes the entry.
    QTest::addColumn<QString>("kind"); // "text", or a kind of entry for plant()
    QTest::addColumn<QByteArray>("text");

    const QString lutris = QStringLiteral("home/.config/lutris/games/quenmar.yml");
    const QString steam = QStringLiteral("home/.local/share/Steam/steamapps/libraryfolders.vdf");
    const QString heroic = QStringLiteral("home/.config/heroic/GamesConfig/Quenmar.json");
    const QByteArray hiddenLutris = withPrefix(lutrisGame, "@OTHER@/hidden");
    // The Steam version points its second library at hidden-library instead. In that library, the
    // game's compatdata prefix is written at 900.
    const QByteArray hiddenSteam = QByteArray(libraryFolders).replace("@OTHER@/SteamLibrary", "@OTHER@/hidden-library");
    const QByteArray hiddenHeroic = withPrefix(heroicGame, "@OTHER@/hidden");
    // 3 << 20 is 3 145 728 bytes, which is 3 MiB of filler.
    const QByteArray huge(3 << 20, '#');
    const QByteArray text("text");
    // Filled from a fixed formula of each byte's index, so every run sees the same bytes.
    QByteArray junk(200000, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((unsigned(i) * 7919u + unsigned(i >> 3) * 104729u) & 0xffu);

    // The text is a valid file naming other/hidden, followed by a 3 MB comment. The row still
    // expects the good bottle, so this file must not be used either.
    QTest::newRow("Lutris: 3 MB") << lutris << "text" << hiddenLutris + "# " + huge + "\n";
    QTest::newRow("Lutris: random bytes") << lutris << "text" << junk;
    // 600 000 dashes, with every "--" turned into "- ", give 300 000 "- " pairs. For example,
    // "----" becomes "- - ". Each dash opens one more nested list.
    QTest::newRow("Lutris: 300 000 nested lists")
        << lutris << "text"
        << "game:\n  prefix: " + QByteArray(300000 * 2, '-').replace("--", "- ");
    // Opens a million flow lists that are never closed.
    QTest::newRow("Lutris: a million [") << lutris << "text"
                                         << "game: " + QByteArray(1000000, '[');
    // Line n is indented by n spaces, for n from 1 to 1199, so each "a:" opens a map inside the
    // one before it.
    QByteArray deepMaps = "game:\n";
    for (int level = 1; level < 1200; ++level)
        deepMaps += QByteArray(level, ' ') + "a:\n";
    QTest::newRow("Lutris: 1200 nested maps") << lutris << "text" << deepMaps;
    QTest::newRow("Lutris: game is a list") << lutris << "text" << QByteArray("game:\n- prefix: @OTHER@/hidden\n");
    QTest::newRow("Lutris: prefix is a map")
        << lutris << "text" << QByteArray("game:\n  prefix:\n    path: @OTHER@/hidden\n");
    // A prefix that is not absolute does not lead to other/hidden.
    QTest::newRow("Lutris: relative prefix") << lutris << "text" << withPrefix(lutrisGame, "hidden");
    QTest::newRow("Lutris: unterminated quote")
        << lutris << "text" << QByteArray("game:\n  prefix: \"@OTHER@/hidden\n");
    for (const char *kind : {"pipe", "endless device", "link to itself", "folder", "unreadable"})
        QTest::newRow(qPrintable(QStringLiteral("Lutris: ") + kind)) << lutris << kind << text;
    QTest::newRow("Steam: 3 MB") << steam << "text" << hiddenSteam + "// " + huge + "\n";
    // Dropping the last } leaves the outer block open.
    QTest::newRow("Steam: unterminated block") << steam << "text" << hiddenSteam.left(hiddenSteam.lastIndexOf('}'));
    // Adding 6, the length of "hidden", cuts the text right after "hidden" in the path, so that
    // string is never closed.
    QTest::newRow("Steam: unterminated string")
        << steam << "text" << hiddenSteam.left(hiddenSteam.indexOf("hidden-library") + 6);
    // Each of the 100 000 x's becomes "k" followed by {, which opens 100 000 nested blocks that
    // are never closed.
    QTest::newRow("Steam: 100 000 nested blocks")
        << steam << "text" << QByteArray("\"libraryfolders\" ") + QByteArray(100000, 'x').replace("x", "\"k\" {");
    QTest::newRow("Steam: random bytes") << steam << "text" << junk;
    for (const char *kind : {"pipe", "endless device", "link to itself", "unreadable"})
        QTest::newRow(qPrintable(QStringLiteral("Steam: ") + kind)) << steam << kind << text;
    // The spaces after the JSON are valid whitespace, yet the row still expects the good bottle.
    QTest::newRow("Heroic: 3 MB") << heroic << "text" << hiddenHeroic + QByteArray(3 << 20, ' ');
    QTest::newRow("Heroic: random bytes") << heroic << "text" << junk;
    QTest::newRow("Heroic: 100 000 nested arrays") << heroic << "text" << QByteArray(100000, '[');
    // winePrefix is an array holding the path, not a string.
    QTest::newRow("Heroic: winePrefix not text")
        << heroic << "text" << QByteArray(R"({"Quenmar": {"winePrefix": ["@OTHER@/hidden"]}})");
    for (const char *kind : {"pipe", "endless device", "link to itself", "unreadable"})
        QTest::newRow(qPrintable(QStringLiteral("Heroic: ") + kind)) << heroic << kind << text;
    // A link to itself inside the bottles folder, next to the good bottle, which must still be
    // found.
    QTest::newRow("Bottles: the bottles folder links to itself") << "home/.local/share/bottles/bottles/loop"
                                                                 << "link to itself" << text;
    QTest::newRow("PlayOnLinux: its prefixes folder is a pipe") << "home/.PlayOnLinux/wineprefix"
                                                                << "pipe" << text;
    // The compatdata folder itself is a link to itself, so listing it loops.
    QTest::newRow("Steam: a library of compatdata links to itself") << "home/.local/share/Steam/steamapps/compatdata"
                                                                    << "link to itself" << text;
}

void TestPrefixFinder::hostileLauncherFiles()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    QFETCH(QByteArray, text);

    LauncherHome home;
    const QString good = QStringLiteral("home/.local/share/bottles/bottles/Quenmar");
    QVERIFY(home.makePrefix(good, Game::Key, 100));
    // other/hidden holds the key and is newer, at 900 against 100. No launcher's default folder
    // reaches it, only the launcher files. The good bottle is chosen only if no hostile file's
    // content is used.
    QVERIFY(home.makePrefix(QStringLiteral("other/hidden"), Game::Key, 900));
    QVERIFY(home.makePrefix(QStringLiteral("other/hidden-library/steamapps/compatdata/2400030/pfx"), Game::Key, 900));
    if (kind == QLatin1String("text")) {
        QVERIFY(home.writeFile(path, text));
    } else {
        // Creates the parent folders, because plant makes only the last entry.
        QDir().mkpath(QFileInfo(home.at(path)).path());
        QVERIFY(plant(home.host(path), kind));
    }

    const qm::FoundPrefix found
        = qm::choosePrefix(home.search(), qm::launcherPrefixes(home.search()), LauncherHome::signs());
    QCOMPARE(found.dir, home.at(good));
}

void TestPrefixFinder::prefixHolding_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("folder");
    // An empty value expects no prefix, meaning the game would stay where it is.
    QTest::addColumn<QString>("expected"); // empty: no move
    QTest::addColumn<QString>("launcher");

    const QString wine = QStringLiteral("home/.wine");
    const QString bottle = QStringLiteral("home/.local/share/bottles/bottles/Quenmar");
    const QString pol = QStringLiteral("home/.PlayOnLinux/wineprefix/Quenmar");
    // A folder inside a bottle's drive C: belongs to that bottle, so the game moves there from
    // ~/.wine.
    QTest::newRow("in a bottle's drive C:") << wine << bottle + "/drive_c/Games/Quenmar" << bottle << "Bottles";
    QTest::newRow("the bottle's drive C: itself") << wine << bottle + "/drive_c" << bottle << "Bottles";
    // The prefix already in use is not offered.
    QTest::newRow("in the prefix in use") << wine << wine + "/drive_c/Games/Quenmar" << QString() << QString();
    QTest::newRow("back to ~/.wine") << bottle << wine + "/drive_c/Games/Quenmar" << wine << QString();
    // Although no launcher lists this prefix, it is still found from the folder, and it has no
    // launcher name.
    QTest::newRow("in a prefix no launcher names")
        << wine << QStringLiteral("other/loose/drive_c/Games/Quenmar") << QStringLiteral("other/loose") << QString();
    // The folder lies outside every prefix but is reached through the d: link of the second
    // prefix.
    QTest::newRow("on another prefix's drive D:")
        << wine << QStringLiteral("other/disk/Quenmar") << pol << "PlayOnLinux";
    // The path passes through a link to the bottle, and the bottle's real path is what comes back.
    QTest::newRow("through a link to the bottle")
        << wine << QStringLiteral("home/bottle-link/drive_c/Games/Quenmar") << bottle << "Bottles";
    // This folder is reachable only through drive Z:, and drive Z: does not count as holding it.
    QTest::newRow("held by drive Z: alone") << wine << QStringLiteral("other/plain") << QString() << QString();
    QTest::newRow("a folder that does not exist")
        << wine << bottle + "/drive_c/Games/Nowhere" << QString() << QString();
}

void TestPrefixFinder::prefixHolding()
{
    QFETCH(QString, current);
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    QFETCH(QString, launcher);

    LauncherHome home;
    const QString bottle = QStringLiteral("home/.local/share/bottles/bottles/Quenmar");
    const QString pol = QStringLiteral("home/.PlayOnLinux/wineprefix/Quenmar");
    for (const QString &prefix : {QStringLiteral("home/.wine"), bottle, pol, QStringLiteral("other/loose")}) {
        // No time is given here, because prefixHolding does not rank by time.
        QVERIFY(home.makePrefix(prefix, Game::Nothing));
        // Each prefix gets the executable in the same place, so only the folder passed in decides
        // which prefix holds it.
        QVERIFY(home.writeFile(prefix + QStringLiteral("/drive_c/Games/Quenmar/quenmar.exe"), "MZ"));
    }
    QVERIFY(home.writeFile(QStringLiteral("other/disk/Quenmar/quenmar.exe"), "MZ"));
    QVERIFY(home.writeFile(QStringLiteral("other/plain/quenmar.exe"), "MZ"));
    // Gives the PlayOnLinux prefix a drive D: that leads to other/disk.
    QVERIFY(QFile::link(home.at(QStringLiteral("other/disk")), home.at(pol + QStringLiteral("/dosdevices/d:"))));
    QVERIFY(QFile::link(home.at(bottle), home.at(QStringLiteral("home/bottle-link"))));

    const std::vector<qm::FoundPrefix> prefixes = qm::launcherPrefixes(home.search());
    // The folder is passed as host bytes, together with the candidate list and the path of the
    // prefix in use.
    const std::optional<qm::FoundPrefix> holder = qm::prefixHolding(home.host(folder), prefixes, home.at(current));
    if (expected.isEmpty()) {
        // On failure, the message names the prefix that was wrongly returned.
        QVERIFY2(!holder, qPrintable(holder ? holder->dir : QString()));
        return;
    }
    QVERIFY(holder);
    QCOMPARE(holder->dir, home.at(expected));
    QCOMPARE(holder->launcher, launcher);
}

void TestPrefixFinder::description()
{
    // When a launcher is given, it is added in parentheses after the path.
    QCOMPARE((qm::FoundPrefix{QStringLiteral("/home/p/.local/share/bottles/bottles/Quenmar"), QStringLiteral("Bottles")}
                  .description()),
             QStringLiteral("Wine prefix: /home/p/.local/share/bottles/bottles/Quenmar (Bottles)"));
    // Without a launcher, the text ends at the path, with no empty parentheses.
    QCOMPARE((qm::FoundPrefix{QStringLiteral("/home/p/.wine"), QString()}.description()),
             QStringLiteral("Wine prefix: /home/p/.wine"));
}

// Runs the tests with a QCoreApplication and no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPrefixFinder)
#include "tst_prefixfinder.moc"
