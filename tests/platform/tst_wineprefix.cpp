/*
 * Checks how WinePrefix finds its folder, turns Windows paths into host paths and back, and picks
 * a host folder from typed text. One PrefixFixture is shared by every test, and initTestCase adds
 * more drive links to it, so each data row sees the same set of drives. Rows name the prefix with
 * placeholders such as "{p}" because its folder is only known at run time; each test function
 * swaps them for real paths before calling WinePrefix. Tests that touch process state undo it:
 * cleanup resets the current folder and EnvironmentGuard resets the environment.
 */
#include "platform/wine/WinePrefix.h"

#include "PrefixFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using qm::WinePrefix;

namespace {

// Restores an environment variable when the test ends, however it ends.
class EnvironmentGuard final
{
public:
    // Both presence and value are captured here, before the test changes anything, because qgetenv
    // alone returns an empty array both for an unset variable and for one set to the empty string.
    explicit EnvironmentGuard(const char *name)
        : m_name(name), m_was(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {}
    ~EnvironmentGuard()
    {
        // Restoring by the flag keeps those two states apart: a variable that was set to the empty
        // string is set back to empty, not removed.
        if (m_was)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the string literal used below
    // does.
    const char *m_name;
    bool m_was;
    QByteArray m_value;
};

} // namespace

// QtTest runs each private slot as a test function; a slot ending in _data supplies the rows for
// the slot of the same name.
class TestWinePrefix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void defaultLocation_data();
    void defaultLocation();
    void toHostPath_data();
    void toHostPath();
    void relativePath_data();
    void relativePath();
    void toWindowsPath_data();
    void toWindowsPath();
    void hostFolder_data();
    void hostFolder();

private:
    PrefixFixture m_prefix;
    // Read when the object is built, before any test function runs, so cleanup can return to the
    // folder the run began in.
    QString m_startFolder = QDir::currentPath();
};

void TestWinePrefix::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    // More drives, as a player may link them: D: inside drive C:'s folder, F: and G: on one
    // folder, H: leading nowhere; and a link on the host to a folder of drive D:.
    QVERIFY(m_prefix.makeFolder("drive_c/Games") && m_prefix.makeFolder("drive_c/Games/Quenmar")
            && m_prefix.makeFolder("drive_c/Shared"));
    // Link targets are relative to the link's own folder: "dosdevices/d:" points to
    // "../drive_c/Games", that is drive_c/Games of the same prefix, while "games-link" sits at the
    // prefix's top level and needs no "..". F: and G: sharing one folder, and H: pointing at a
    // folder that is not there, feed the toWindowsPath and hostFolder rows.
    QVERIFY(m_prefix.makeLink("../drive_c/Games", "dosdevices/d:")
            && m_prefix.makeLink("../drive_c/Shared", "dosdevices/g:")
            && m_prefix.makeLink("../drive_c/Shared", "dosdevices/f:")
            && m_prefix.makeLink("../nowhere", "dosdevices/h:") && m_prefix.makeLink("drive_c/Games", "games-link"));
}

void TestWinePrefix::cleanup()
{
    // relativePath moves the process into a folder of drive C:; without this reset, relative paths
    // in any later test would start from there.
    QDir::setCurrent(m_startFolder);
}

void TestWinePrefix::defaultLocation_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("winePrefix");
    QTest::addColumn<QString>("expected");

    // The expected fallback is built from HOME as this run sees it, so the rows hold wherever the
    // tests run.
    const QString home = qEnvironmentVariable("HOME");
    QTest::newRow("WINEPREFIX set") << true << QByteArray("/games/quenmar") << "/games/quenmar";
    // A variable that is set but empty is expected to get the same fallback as an unset one.
    QTest::newRow("WINEPREFIX empty") << true << QByteArray() << home + "/.wine";
    QTest::newRow("WINEPREFIX unset") << false << QByteArray() << home + "/.wine";
}

void TestWinePrefix::defaultLocation()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, winePrefix);
    QFETCH(QString, expected);

    // Declared before the change so that its destructor restores the variable even when a QCOMPARE
    // below fails and returns early.
    const EnvironmentGuard guard("WINEPREFIX");
    if (set)
        qputenv("WINEPREFIX", winePrefix);
    else
        qunsetenv("WINEPREFIX");
    QCOMPARE(WinePrefix::defaultLocation(), expected);
    // A WinePrefix built without a folder is expected to use that same location.
    QCOMPARE(WinePrefix().dir(), expected);
}

// In the rows, "{c}" stands for drive C:'s link, "{z}" for drive Z:'s, "{p}" for the prefix
// folder and "{p\}" for the prefix folder written with backslashes.
void TestWinePrefix::toHostPath_data()
{
    QTest::addColumn<QString>("windowsPath");
    QTest::addColumn<bool>("resolves");
    QTest::addColumn<QByteArray>("expected");

    // Every spelling row below resolves to this one path, with separators and letter case fixed to
    // what is on disk.
    const QByteArray exe = "{c}/Program Files/QuenmarOnline/quenmar.exe";
    QTest::newRow("upper-case drive, backslashes") << "C:\\Program Files\\QuenmarOnline\\quenmar.exe" << true << exe;
    QTest::newRow("lower-case drive, slashes") << "c:/Program Files/QuenmarOnline/quenmar.exe" << true << exe;
    QTest::newRow("mixed separators") << "c:\\Program Files/QuenmarOnline\\quenmar.exe" << true << exe;
    QTest::newRow("components in another case") << "c:\\PROGRAM FILES\\quenmaronline\\Quenmar.EXE" << true << exe;
    QTest::newRow("doubled separators") << "c:\\\\Program Files\\\\QuenmarOnline\\\\quenmar.exe" << true << exe;
    QTest::newRow("trailing separator") << "c:\\Program Files\\QuenmarOnline\\" << true
                                        << QByteArray("{c}/Program Files/QuenmarOnline");
    QTest::newRow("dot components") << "c:\\.\\program files\\.\\quenmaronline\\quenmar.exe" << true << exe;
    // Each ".." drops one component: the two components after "c:" are undone, which reaches the
    // drive root, and "mixed" is then fixed to the on-disk "Mixed".
    QTest::newRow("dot-dot goes up") << "c:\\Program Files\\QuenmarOnline\\..\\..\\mixed" << true
                                     << QByteArray("{c}/Mixed");
    // ".." at the drive root stays at the root instead of leaving drive C:'s folder.
    QTest::newRow("dot-dot stops at the drive root")
        << "c:\\..\\..\\Program Files" << true << QByteArray("{c}/Program Files");
    QTest::newRow("drive root") << "c:\\" << true << QByteArray("{c}");
    QTest::newRow("drive without separator") << "C:" << true << QByteArray("{c}");
    // Folder Mixed holds names that differ only in case; a component that matches one of them
    // exactly takes that one.
    QTest::newRow("exact case wins") << "c:\\Mixed\\abc" << true << QByteArray("{c}/Mixed/abc");
    QTest::newRow("exact case wins, upper") << "c:\\Mixed\\ABC" << true << QByteArray("{c}/Mixed/ABC");
    // With no exact match, the first case-insensitive match in byte order wins: "ABC" sorts before
    // "abc" because upper-case letters have lower byte values, so "aBc" becomes "ABC".
    QTest::newRow("first match in byte order") << "c:\\Mixed\\aBc" << true << QByteArray("{c}/Mixed/ABC");
    // Once a component is not found, it and every component after it are kept as typed, since
    // there is no folder left in which to look up their case.
    QTest::newRow("missing component kept as written") << "c:\\program files\\NoSuch\\deeper\\quenmar.exe" << true
                                                       << QByteArray("{c}/Program Files/NoSuch/deeper/quenmar.exe");
    // ".." cancels the missing component before the lookup, so "program files" after it is still
    // fixed to the on-disk case.
    QTest::newRow("dot-dot out of a missing component")
        << "c:\\NoSuch\\..\\program files" << true << QByteArray("{c}/Program Files");
    // The expected value keeps a raw on-disk byte that is not UTF-8, which is why host paths are
    // compared as QByteArray and not as QString.
    QTest::newRow("non-UTF-8 name on disk")
        << QString::fromUtf8("c:\\bad\xef\xbf\xbd\\FILE.TXT") << true << QByteArray("{c}/Bad\xff/file.txt");
    // A drive letter without a link in dosdevices gives no result at all.
    QTest::newRow("missing drive") << "q:\\Program Files" << false << QByteArray();
    QTest::newRow("missing drive, root") << "Q:" << false << QByteArray();
    // A path that starts with "/" is a host path, as a folder chooser returns it: it is case-fixed
    // from the host root, and any backslashes in it count as separators.
    QTest::newRow("host path from the folder chooser")
        << "{p}/drive_c/program files\\quenmaronline\\quenmar.exe" << true
        << QByteArray("{p}/drive_c/Program Files/QuenmarOnline/quenmar.exe");
    QTest::newRow("host path with a leading backslash")
        << "{p\\}\\drive_c\\PROGRAM FILES" << true << QByteArray("{p}/drive_c/Program Files");
    QTest::newRow("host root") << "/" << true << QByteArray("/");
    // The prefix placeholder already starts with "/", so this reads "/../../" followed by the
    // prefix path; ".." at the host root stays there.
    QTest::newRow("dot-dot stops at the host root") << "/../..{p}/drive_c" << true << QByteArray("{p}/drive_c");
    // Drive Z:'s link leads to the host root, so the result runs through that link: the link's own
    // path, then the prefix path, case-fixed.
    QTest::newRow("drive Z: is the host root")
        << "z:{p\\}\\DRIVE_C\\mixed" << true << QByteArray("{z}{p}/drive_c/Mixed");
    // The explicit length of 10 keeps the NUL and the "x" after it in the QString; a path that
    // holds a NUL does not resolve.
    QTest::newRow("NUL in the path") << QString::fromLatin1("c:\\Mixed\0x", 10) << false << QByteArray();
}

void TestWinePrefix::toHostPath()
{
    QFETCH(QString, windowsPath);
    QFETCH(bool, resolves);
    QFETCH(QByteArray, expected);

    const QByteArray host = m_prefix.host();
    QString backslashed = QString::fromUtf8(host);
    backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
    windowsPath.replace(QStringLiteral("{p\\}"), backslashed);
    windowsPath.replace(QStringLiteral("{p}"), QString::fromUtf8(host));
    // Expected paths are built from the drive links' own paths, not their targets, because the
    // rows expect the link to stay unresolved in the result.
    expected.replace("{c}", m_prefix.at("dosdevices/c:"));
    expected.replace("{z}", m_prefix.at("dosdevices/z:"));
    expected.replace("{p}", host);

    const std::optional<QByteArray> result = WinePrefix(m_prefix.dir()).toHostPath(windowsPath);
    QCOMPARE(result.has_value(), resolves);
    if (resolves)
        QCOMPARE(*result, expected);
}

void TestWinePrefix::relativePath_data()
{
    QTest::addColumn<QString>("windowsPath");
    QTest::addColumn<QByteArray>("expected"); // below the prefix folder

    // Rows resolve from the current folder that relativePath sets, two levels below drive C:'s
    // root, so "..\..\" in a later row reaches that root.
    QTest::newRow("name in the current folder")
        << "quenmar.exe" << QByteArray("/drive_c/Program Files/QuenmarOnline/quenmar.exe");
    QTest::newRow("name in another case")
        << "CONFIG\\Setup.ini" << QByteArray("/drive_c/Program Files/QuenmarOnline/config/setup.ini");
    QTest::newRow("dot-dot leaves the current folder") << "..\\..\\mixed" << QByteArray("/drive_c/Mixed");
    // An empty path stands for the current folder itself.
    QTest::newRow("empty path is the current folder") << "" << QByteArray("/drive_c/Program Files/QuenmarOnline");
}

void TestWinePrefix::relativePath()
{
    QFETCH(QString, windowsPath);
    QFETCH(QByteArray, expected);

    QVERIFY(QDir::setCurrent(m_prefix.dir() + "/drive_c/Program Files/QuenmarOnline"));
    // The result starts from the current folder as the system reports it, with links resolved, so
    // the expected value is built from the canonical prefix path and not from m_prefix.dir().
    const QByteArray real = QFile::encodeName(QFileInfo(m_prefix.dir()).canonicalFilePath());
    const std::optional<QByteArray> result = WinePrefix(m_prefix.dir()).toHostPath(windowsPath);
    QVERIFY(result);
    QCOMPARE(*result, real + expected);
}

// In the rows, "{p}" stands for the prefix folder, "{p\\}" for it with backslashes.
void TestWinePrefix::toWindowsPath_data()
{
    QTest::addColumn<QString>("hostFolder");
    QTest::addColumn<bool>("withDrives"); // false: a prefix without drives
    QTest::addColumn<QString>("expected"); // null: no drive reaches it

    QTest::newRow("drive C:'s root") << "{p}/drive_c" << true << "C:\\";
    QTest::newRow("folder on drive C:") << "{p}/drive_c/Program Files/QuenmarOnline" << true
                                        << "C:\\Program Files\\QuenmarOnline";
    QTest::newRow("names kept in their case") << "{p}/drive_c/Mixed/ABC" << true << "C:\\Mixed\\ABC";
    QTest::newRow("through the drive's link") << "{p}/dosdevices/c:/Program Files" << true << "C:\\Program Files";
    // "." and ".." are removed and the trailing "/" is dropped before a drive is matched.
    QTest::newRow("dots and a trailing slash")
        << "{p}/drive_c/./Mixed/../Program Files/" << true << "C:\\Program Files";
    // A folder that does not exist yet still maps to a drive by its position under drive C:'s
    // folder.
    QTest::newRow("not there yet, below drive C:") << "{p}/drive_c/NoSuch/deeper" << true << "C:\\NoSuch\\deeper";
    // Both C: and D: contain this folder; D:, whose folder drive_c/Games lies deeper, wins.
    QTest::newRow("drive D: inside drive C:: the nearer drive") << "{p}/drive_c/Games/Quenmar" << true << "D:\\Quenmar";
    QTest::newRow("drive D:'s root") << "{p}/drive_c/Games" << true << "D:\\";
    // F: and G: point to the same folder, and the earlier letter is chosen.
    QTest::newRow("two drives on one folder: the first letter") << "{p}/drive_c/Shared" << true << "F:\\";
    // games-link is first resolved to drive_c/Games, which is drive D:'s folder.
    QTest::newRow("through a link elsewhere on the host") << "{p}/games-link/Quenmar" << true << "D:\\Quenmar";
    // Only Z:, whose folder is the host root, contains the dosdevices folder, so the answer is
    // "Z:" followed by the whole host path written with backslashes.
    QTest::newRow("the prefix itself: drive Z:") << "{p}/dosdevices" << true << "Z:{p\\}\\dosdevices";
    QTest::newRow("host root: drive Z:") << "/" << true << "Z:\\";
    // With the prefix set to drive_c there is no dosdevices folder below it, so no drive letter
    // reaches any folder.
    QTest::newRow("no drive reaches it") << "{p}/drive_c/Mixed" << false << QString();
    // Relative, empty and NUL-holding paths give no result even with every drive present.
    QTest::newRow("relative path") << "drive_c/Mixed" << true << QString();
    QTest::newRow("empty") << "" << true << QString();
    QTest::newRow("NUL in the path") << QString::fromLatin1("/tmp\0x", 6) << true << QString();
}

void TestWinePrefix::toWindowsPath()
{
    QFETCH(QString, hostFolder);
    QFETCH(bool, withDrives);
    QFETCH(QString, expected);

    const QString host = QString::fromUtf8(m_prefix.host());
    QString backslashed = host;
    backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
    hostFolder.replace(QStringLiteral("{p}"), host);
    expected.replace(QStringLiteral("{p\\}"), backslashed);

    // In the case without drives, the prefix points at drive_c, a folder that has no dosdevices of
    // its own.
    const WinePrefix prefix(withDrives ? m_prefix.dir() : m_prefix.dir() + QStringLiteral("/drive_c"));
    const std::optional<QString> result = prefix.toWindowsPath(hostFolder);
    QCOMPARE(result.has_value(), !expected.isNull());
    if (result)
        QCOMPARE(*result, expected);
}

// In the rows, "{r}" stands for the prefix folder with every link resolved.
void TestWinePrefix::hostFolder_data()
{
    QTest::addColumn<QString>("folderText");
    QTest::addColumn<bool>("withDrives"); // false: a prefix without drives
    QTest::addColumn<QString>("expected"); // null: the home folder

    // Results are compared against the prefix path with every link resolved, so drive D:'s answer
    // shows up under drive_c/Games.
    QTest::newRow("drive C:") << "c:\\" << true << "{r}/drive_c";
    QTest::newRow("a folder in another case")
        << "C:\\PROGRAM FILES\\quenmaronline" << true << "{r}/drive_c/Program Files/QuenmarOnline";
    QTest::newRow("through drive D:, links resolved") << "d:\\quenmar" << true << "{r}/drive_c/Games/Quenmar";
    // Empty text, a missing folder, a file, an unknown drive and a drive whose link leads nowhere
    // are all expected to fall back to drive C:'s folder.
    QTest::newRow("empty text: drive C:") << "" << true << "{r}/drive_c";
    QTest::newRow("missing folder: drive C:") << "c:\\NoSuch" << true << "{r}/drive_c";
    QTest::newRow("a file: drive C:") << "c:\\Program Files\\QuenmarOnline\\quenmar.exe" << true << "{r}/drive_c";
    QTest::newRow("missing drive: drive C:") << "q:\\" << true << "{r}/drive_c";
    QTest::newRow("dangling drive: drive C:") << "h:\\" << true << "{r}/drive_c";
    // A host path that names an existing folder is kept as it is.
    QTest::newRow("host path") << "{r}/drive_c/Mixed" << true << "{r}/drive_c/Mixed";
    // Without a drive C:, the fallback is the home folder.
    QTest::newRow("no drive C:: the home folder") << "q:\\" << false << QString();
}

void TestWinePrefix::hostFolder()
{
    QFETCH(QString, folderText);
    QFETCH(bool, withDrives);
    QFETCH(QString, expected);

    const QString real = QFileInfo(m_prefix.dir()).canonicalFilePath();
    folderText.replace(QStringLiteral("{r}"), real);
    // A null expected value stands for the home folder, which is taken at run time.
    expected = expected.isNull() ? QDir::homePath() : expected.replace(QStringLiteral("{r}"), real);

    const WinePrefix prefix(withDrives ? m_prefix.dir() : m_prefix.dir() + QStringLiteral("/drive_c"));
    QCOMPARE(prefix.hostFolder(folderText), expected);
}

QTEST_GUILESS_MAIN(TestWinePrefix)
#include "tst_wineprefix.moc"
