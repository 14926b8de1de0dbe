#include "platform/wine/HostFileSystem.h"

#include "platform/wine/WineServer.h"

#include "PrefixFixture.h"
#include "WineServerSocket.h"

#include <QProcess>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using qm::HostFileSystem;
using qm::WinePrefix;

class TestHostFileSystem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exists_data();
    void exists();
    void readWholeFile_data();
    void readWholeFile();
    void readUnreadableFile();
    void listFolder_data();
    void listFolder();
    void listMissingFolder();
    void deleteWhileListing();
    void deleteFile_data();
    void deleteFile();
    void refusedAsUnderWine_data();
    void refusedAsUnderWine();
    void specialFilesStay_data();
    void specialFilesStay();
    void unreadableForThePlayer_data();
    void unreadableForThePlayer();
    void namesTheProgramCannotName_data();
    void namesTheProgramCannotName();
    void wineServerRuns_data();
    void wineServerRuns();
    void realWineServer();

private:
    PrefixFixture m_prefix;
    HostFileSystem m_files{WinePrefix(QString())};
};

void TestHostFileSystem::initTestCase()
{
    // The player's locale, from which Wine chooses the ANSI code page: the Western one
    // (Windows-1252) here, whatever the machine's.
    qputenv("LC_ALL", "C.UTF-8");
    QVERIFY(m_prefix.isValid());
    m_files = HostFileSystem(WinePrefix(m_prefix.dir()));
    QVERIFY(m_prefix.makeFolder("drive_c/game"));
    QVERIFY(m_prefix.makeFile("drive_c/game/empty.dat", QByteArray()));
    QVERIFY(m_prefix.makeFile("drive_c/game/binary.dat", QByteArray("\0\x01\xff\r\n\x1a end", 10)));
    QVERIFY(m_prefix.makeFile("drive_c/game/.hidden", "h"));
    QVERIFY(m_prefix.makeFolder("drive_c/game/sub"));
    QVERIFY(m_prefix.makeFile("drive_c/game/caf\xe9.map", "latin-1 name"));
    QVERIFY(m_prefix.makeLink("binary.dat", "drive_c/game/link.dat"));
    QVERIFY(m_prefix.makeLink("nowhere", "drive_c/game/dangling"));
    QVERIFY(m_prefix.makeLink("sub", "drive_c/game/sublink"));
}

void TestHostFileSystem::exists_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");

    QTest::newRow("file") << "c:\\Program Files\\QuenmarOnline\\quenmar.exe" << true;
    QTest::newRow("file in another case") << "C:\\PROGRAM FILES\\QUENMARONLINE\\QUENMAR.EXE" << true;
    QTest::newRow("folder") << "c:\\Program Files\\QuenmarOnline" << true;
    QTest::newRow("drive root") << "c:\\" << true;
    QTest::newRow("folder with doubled separator") << "c:\\Program Files\\QuenmarOnline\\\\quenmar.exe" << true;
    QTest::newRow("missing file") << "c:\\Program Files\\QuenmarOnline\\setup.exe" << false;
    QTest::newRow("missing folder") << "d:\\Program Files\\QuenmarOnline" << false;
    QTest::newRow("link to a file") << "c:\\game\\link.dat" << true;
    QTest::newRow("link to a folder") << "c:\\game\\sublink" << true;
    QTest::newRow("dangling link") << "c:\\game\\dangling" << false;
    QTest::newRow("host path") << "{p}/drive_c\\game\\binary.dat" << true;
}

void TestHostFileSystem::exists()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    path.replace(QStringLiteral("{p}"), m_prefix.dir());
    QCOMPARE(m_files.exists(path), expected);
}

void TestHostFileSystem::readWholeFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("text") << "c:\\program files\\quenmaronline\\config\\SETUP.INI" << true
                          << QByteArray("# Quenmar Online 7.4 beta\n");
    QTest::newRow("all bytes, NUL and ^Z included")
        << "c:\\game\\binary.dat" << true << QByteArray("\0\x01\xff\r\n\x1a end", 10);
    QTest::newRow("empty file") << "c:\\game\\empty.dat" << true << QByteArray();
    QTest::newRow("through a link") << "c:\\game\\link.dat" << true << QByteArray("\0\x01\xff\r\n\x1a end", 10);
    QTest::newRow("folder") << "c:\\game\\sub" << false << QByteArray();
    QTest::newRow("missing file") << "c:\\game\\none.dat" << false << QByteArray();
    QTest::newRow("missing drive") << "x:\\game\\binary.dat" << false << QByteArray();
}

void TestHostFileSystem::readWholeFile()
{
    QFETCH(QString, path);
    QFETCH(bool, readable);
    QFETCH(QByteArray, expected);

    std::string contents = "left over";
    QCOMPARE(m_files.readWholeFile(path, contents), readable);
    QCOMPARE(QByteArray::fromStdString(contents), expected);
}

void TestHostFileSystem::readUnreadableFile()
{
    if (::geteuid() == 0)
        QSKIP("the superuser reads every file");
    QVERIFY(m_prefix.makeFile("drive_c/game/locked.dat", "secret"));
    QVERIFY(::chmod(m_prefix.at("drive_c/game/locked.dat").constData(), 0) == 0);
    std::string contents = "left over";
    QVERIFY(!m_files.readWholeFile("c:\\game\\locked.dat", contents));
    QVERIFY(contents.empty());
    QVERIFY(m_files.exists("c:\\game\\locked.dat"));
}

void TestHostFileSystem::listFolder_data()
{
    QTest::addColumn<QString>("folder");

    QTest::newRow("as named") << "c:\\game";
    QTest::newRow("another case, trailing separator") << "C:\\GAME\\";
    QTest::newRow("host path") << "{p}/drive_c/game";
}

void TestHostFileSystem::listFolder()
{
    QFETCH(QString, folder);
    folder.replace(QStringLiteral("{p}"), m_prefix.dir());

    QList<QByteArray> names;
    QVERIFY(m_files.listFolder(folder, [&](const QByteArray &name) { names.append(name); }));
    QSet<QByteArray> unique(names.cbegin(), names.cend());
    QCOMPARE(unique.size(), names.size());
    const QSet<QByteArray> expected{".",   "..",          ".hidden",  "binary.dat", "empty.dat",
                                    "sub", "caf\xe9.map", "link.dat", "dangling",   "sublink"};
    // Other cases may have added files of their own; these are always there.
    for (const QByteArray &name : expected)
        QVERIFY2(unique.contains(name), name.constData());
}

void TestHostFileSystem::listMissingFolder()
{
    int calls = 0;
    QVERIFY(!m_files.listFolder("c:\\nothing here", [&](const QByteArray &) { ++calls; }));
    QVERIFY(!m_files.listFolder("c:\\game\\binary.dat", [&](const QByteArray &) { ++calls; }));
    QVERIFY(!m_files.listFolder("y:\\", [&](const QByteArray &) { ++calls; }));
    QCOMPARE(calls, 0);
}

void TestHostFileSystem::deleteWhileListing()
{
    // The cache cleaner deletes each entry as the listing reports it.
    QVERIFY(m_prefix.makeFolder("drive_c/maps"));
    for (int i = 0; i < 300; ++i)
        QVERIFY(m_prefix.makeFile("drive_c/maps/map" + QByteArray::number(i) + ".dat", "m"));
    QVERIFY(m_prefix.makeFolder("drive_c/maps/keep"));

    int deleted = 0;
    QVERIFY(m_files.listFolder("c:\\maps", [&](const QByteArray &name) {
        if (m_files.deleteFile("c:\\maps", name))
            ++deleted;
    }));
    QCOMPARE(deleted, 300);

    QList<QByteArray> left;
    QVERIFY(m_files.listFolder("c:\\maps", [&](const QByteArray &name) { left.append(name); }));
    std::sort(left.begin(), left.end());
    QCOMPARE(left, (QList<QByteArray>{".", "..", "keep"}));
}

void TestHostFileSystem::deleteFile_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QByteArray>("gone"); // below the prefix; empty when nothing goes
    QTest::addColumn<QByteArray>("survivor"); // below the prefix; must still stand

    QTest::newRow("file") << "c:\\del" << QByteArray("a.dat") << true << QByteArray("drive_c/del/a.dat")
                          << QByteArray("drive_c/del/b.dat");
    QTest::newRow("folder named in another case")
        << "C:\\DEL" << QByteArray("b.dat") << true << QByteArray("drive_c/del/b.dat") << QByteArray("drive_c/del");
    // Wine hands the Windows program "caf?.map" for it, which names nothing it can open.
    // (It used to be deleted.)
    QTest::newRow("non-UTF-8 name stays")
        << "c:\\del" << QByteArray("caf\xe9.map") << false << QByteArray() << QByteArray("drive_c/del/caf\xe9.map");
    QTest::newRow("folder is not deleted")
        << "c:\\del" << QByteArray("sub") << false << QByteArray() << QByteArray("drive_c/del/sub");
    QTest::newRow("link to a file goes, the file stays")
        << "c:\\del" << QByteArray("filelink") << true << QByteArray("drive_c/del/filelink")
        << QByteArray("drive_c/del/target.dat");
    // Under Wine a link to a folder is a folder: it stays. (It used to be removed as a link.)
    QTest::newRow("link to a folder stays, as a folder")
        << "c:\\del" << QByteArray("folderlink") << false << QByteArray()
        << QByteArray("drive_c/del/folderlink/inner.dat");
    // Wine does not even list a link to nothing. (It used to be removed.)
    QTest::newRow("dangling link stays") << "c:\\del" << QByteArray("dangling") << false << QByteArray()
                                         << QByteArray("drive_c/del/dangling");
    QTest::newRow("missing file") << "c:\\del" << QByteArray("none.dat") << false << QByteArray()
                                  << QByteArray("drive_c/del");
    QTest::newRow("name reaching elsewhere")
        << "c:\\del" << QByteArray("sub/inner.dat") << false << QByteArray() << QByteArray("drive_c/del/sub/inner.dat");
    QTest::newRow("missing drive") << "w:\\del" << QByteArray("target.dat") << false << QByteArray()
                                   << QByteArray("drive_c/del/target.dat");
}

void TestHostFileSystem::deleteFile()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, name);
    QFETCH(bool, deleted);
    QFETCH(QByteArray, gone);
    QFETCH(QByteArray, survivor);

    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    QVERIFY(prefix.makeFolder("drive_c/del"));
    QVERIFY(prefix.makeFolder("drive_c/del/sub"));
    QVERIFY(prefix.makeFile("drive_c/del/sub/inner.dat", "i"));
    QVERIFY(prefix.makeFile("drive_c/del/a.dat", "a"));
    QVERIFY(prefix.makeFile("drive_c/del/b.dat", "b"));
    QVERIFY(prefix.makeFile("drive_c/del/caf\xe9.map", "c"));
    QVERIFY(prefix.makeFile("drive_c/del/target.dat", "t"));
    QVERIFY(prefix.makeLink("target.dat", "drive_c/del/filelink"));
    QVERIFY(prefix.makeLink("sub", "drive_c/del/folderlink"));
    QVERIFY(prefix.makeLink("nowhere", "drive_c/del/dangling"));

    const HostFileSystem files{WinePrefix(prefix.dir())};
    QCOMPARE(files.deleteFile(folder, name), deleted);
    if (!gone.isEmpty())
        QVERIFY(!prefix.entryExists(gone));
    QVERIFY(prefix.entryExists(survivor));
}

namespace {

// Another program with a file open, for as long as this object lives.
class HeldOpen final
{
public:
    explicit HeldOpen(const QByteArray &path)
    {
        m_process.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\" && echo open && read line"), QFile::decodeName(path)});
        m_open = m_process.waitForReadyRead(10000) && m_process.readAll() == "open\n";
    }
    ~HeldOpen()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    bool isOpen() const { return m_open; }

private:
    QProcess m_process;
    bool m_open = false;
};

// Whether this file system tells an open file by refusing a write lease on it.
bool leasesWork(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool taken = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    ::close(fd);
    return taken;
}

// Makes the stand-in for the prefix's wineserver that a row names: "none", "upstream",
// "Debian", "stale upstream" or "stale Debian" (a socket left behind, that nobody listens on).
std::optional<WineServerSocket> &makeServer(std::optional<WineServerSocket> &server, const QByteArray &prefixDir,
                                            const QString &kind)
{
    if (kind == QLatin1String("none"))
        return server;
    const auto layout = kind.contains(QLatin1String("Debian")) ? WineServerSocket::Layout::Debian
                                                               : WineServerSocket::Layout::Upstream;
    const auto state
        = kind.startsWith(QLatin1String("stale")) ? WineServerSocket::State::Stale : WineServerSocket::State::Listening;
    server.emplace(prefixDir, layout, state);
    return server;
}

} // namespace

// What Windows refuses to delete stays. Read-only is told from the mode bits, as Wine tells
// it, so these rows hold for root too, whom the system itself would let delete anything.
// A file is in use in Wine's sense only while the prefix's wineserver runs: a file that a
// Linux program holds open is deleted under Wine when no program of the prefix runs.
// (Each refused file used to be deleted; a file held open used to stay, server or not.)
void TestHostFileSystem::refusedAsUnderWine_data()
{
    QTest::addColumn<QByteArray>("name"); // in c:\del
    QTest::addColumn<int>("mode"); // of the file (or of a link's target)
    QTest::addColumn<QString>("how"); // "file", "held open", "link to it"
    QTest::addColumn<QString>("server"); // the prefix's wineserver: see makeServer
    QTest::addColumn<bool>("deleted");

    const bool root = ::geteuid() == 0;
    QTest::newRow("no write permission: read-only") << QByteArray("ro.dat") << 0444 << "file"
                                                    << "none" << false;
    QTest::newRow("no access at all") << QByteArray("none.dat") << 0000 << "file"
                                      << "none" << false;
    // Wine opens the file for reading to delete it, which only the superuser may here.
    QTest::newRow("only its owner may write, and not read") << QByteArray("w.dat") << 0200 << "file"
                                                            << "none" << root;
    QTest::newRow("only its group may write") << QByteArray("g.dat") << 0464 << "file"
                                              << "none" << true;
    QTest::newRow("only others may write") << QByteArray("o.dat") << 0446 << "file"
                                           << "none" << true;
    QTest::newRow("a link to a read-only file") << QByteArray("rolink") << 0444 << "link to it"
                                                << "none" << false;
    QTest::newRow("another program has it open, the prefix's wineserver runs")
        << QByteArray("open.dat") << 0644 << "held open"
        << "upstream" << false;
    QTest::newRow("another program has it open, Debian's wineserver runs")
        << QByteArray("open.dat") << 0644 << "held open"
        << "Debian" << false;
    QTest::newRow("another program has it open, no wineserver runs") << QByteArray("open.dat") << 0644 << "held open"
                                                                     << "none" << true;
    QTest::newRow("another program has it open, a killed wineserver left its socket")
        << QByteArray("open.dat") << 0644 << "held open"
        << "stale upstream" << true;
    QTest::newRow("another program has it open, a killed Debian wineserver left its socket")
        << QByteArray("open.dat") << 0644 << "held open"
        << "stale Debian" << true;
    QTest::newRow("a link to a file another program has open, the wineserver runs")
        << QByteArray("openlink") << 0644 << "link to it, held open"
        << "upstream" << false;
    QTest::newRow("a link to a file another program has open, no wineserver runs")
        << QByteArray("openlink") << 0644 << "link to it, held open"
        << "none" << true;
    QTest::newRow("a free file, the wineserver runs") << QByteArray("free.dat") << 0644 << "file"
                                                      << "Debian" << true;
}

void TestHostFileSystem::refusedAsUnderWine()
{
    QFETCH(QByteArray, name);
    QFETCH(int, mode);
    QFETCH(QString, how);
    QFETCH(QString, server);
    QFETCH(bool, deleted);

    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    QVERIFY(prefix.makeFolder("drive_c/del"));
    QVERIFY(prefix.makeFolder("drive_c/elsewhere"));
    const bool viaLink = how.startsWith(QLatin1String("link"));
    const QByteArray file = viaLink ? QByteArray("drive_c/elsewhere/target.dat") : "drive_c/del/" + name;
    QVERIFY(prefix.makeFile(file, "data"));
    if (how.contains(QLatin1String("held open")) && !deleted && !leasesWork(prefix.at(file)))
        QSKIP("this file system takes no leases: Linux cannot tell a file in use here");
    QVERIFY(::chmod(prefix.at(file).constData(), mode_t(mode)) == 0);
    if (viaLink)
        QVERIFY(prefix.makeLink("../elsewhere/target.dat", "drive_c/del/" + name));
    std::optional<HeldOpen> holder;
    if (how.contains(QLatin1String("held open"))) {
        holder.emplace(prefix.at(file));
        QVERIFY(holder->isOpen());
    }
    std::optional<WineServerSocket> wineserver;
    if (makeServer(wineserver, prefix.host(), server))
        QVERIFY2(wineserver->isValid(), qPrintable(server));
    QCOMPARE(qm::wineServerRuns(prefix.host()),
             server == QLatin1String("upstream") || server == QLatin1String("Debian"));

    const HostFileSystem files{WinePrefix(prefix.dir())};
    QCOMPARE(files.deleteFile("c:\\del", name), deleted);
    QCOMPARE(prefix.entryExists("drive_c/del/" + name), !deleted);
    if (viaLink)
        QVERIFY(prefix.entryExists(file)); // what a link names always stays
    // Through an open listing, as the cleaner deletes, the answer is the same.
    if (!deleted) {
        bool listed = false;
        QVERIFY(files.listFolder("c:\\del", [&](const QByteArray &entry) {
            if (entry == name) {
                listed = true;
                QVERIFY(!files.deleteFile("c:\\del", entry));
            }
        }));
        QVERIFY(listed);
        QVERIFY(prefix.entryExists("drive_c/del/" + name));
    }
    // Once the other program closed it, the file goes.
    if (holder && !viaLink && !deleted) {
        holder.reset();
        QVERIFY(files.deleteFile("c:\\del", name));
    }
}

// What Wine cannot delete stays: a pipe, a socket or a device node (Wine answers "invalid
// parameter" or "not supported"), also through a link. (They used to be deleted.)
void TestHostFileSystem::specialFilesStay_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a socket") << "socket";
    QTest::newRow("a device node") << "device";
    QTest::newRow("a link to a FIFO") << "link to fifo";
    QTest::newRow("a link to a device") << "link to /dev/null";
}

void TestHostFileSystem::specialFilesStay()
{
    QFETCH(QString, kind);

    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    QVERIFY(prefix.makeFolder("drive_c/del"));
    QVERIFY(prefix.makeFile("drive_c/del/plain.dat", "p"));
    const QByteArray path = prefix.at("drive_c/del/special");
    int listener = -1;
    if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(path.constData(), 0644) == 0);
    } else if (kind == QLatin1String("socket")) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof address.sun_path)
            QSKIP("the temporary folder's path is too long for a socket");
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        QVERIFY(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    } else if (kind == QLatin1String("device")) {
        if (::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("only a privileged user can make a device node");
    } else if (kind == QLatin1String("link to fifo")) {
        QVERIFY(::mkfifo(prefix.at("drive_c/fifo").constData(), 0644) == 0);
        QVERIFY(prefix.makeLink("../fifo", "drive_c/del/special"));
    } else {
        QVERIFY(prefix.makeLink("/dev/null", "drive_c/del/special"));
    }

    const HostFileSystem files{WinePrefix(prefix.dir())};
    QVERIFY(!files.deleteFile("c:\\del", "special"));
    QVERIFY(prefix.entryExists("drive_c/del/special"));
    // The same through the listing, as the cleaner deletes; the plain file beside it goes.
    QList<QByteArray> deleted;
    QVERIFY(files.listFolder("c:\\del", [&](const QByteArray &entry) {
        if (files.deleteFile("c:\\del", entry))
            deleted.append(entry);
    }));
    QCOMPARE(deleted, QList<QByteArray>{"plain.dat"});
    QVERIFY(prefix.entryExists("drive_c/del/special"));
    if (listener >= 0)
        ::close(listener);
}

namespace {

// An unprivileged user for the rows where a mode must bite: "nobody", whom no mode bit
// lets past.
constexpr uid_t PlayerId = 65534;

// Runs `work` as an unprivileged player: in a child process that gives up root for the
// player's ids, or right here when this is no superuser. -1 when the ids cannot be taken.
int asPlayer(const std::function<bool()> &work)
{
    if (::geteuid() != 0)
        return work() ? 1 : 0;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(PlayerId, PlayerId, PlayerId) != 0
            || ::setresuid(PlayerId, PlayerId, PlayerId) != 0)
            ::_exit(3);
        ::_exit(work() ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? WEXITSTATUS(status) : -1;
}

} // namespace

// A file the player may not open for reading cannot be deleted under Wine ("access
// denied"), whatever the folder allows: the player's own file of mode 0200, another user's
// file of mode 0600 in a folder anyone may write to. Run as an unprivileged player.
// (Both used to be deleted.)
void TestHostFileSystem::unreadableForThePlayer_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("players"); // the player's own file, else another user's
    QTest::addColumn<bool>("deleted");

    QTest::newRow("the player's own, write only") << QByteArray("own0200") << 0200 << true << false;
    QTest::newRow("the player's own, no access") << QByteArray("own0000") << 0000 << true << false;
    QTest::newRow("the player's own, read and write") << QByteArray("own0600") << 0600 << true << true;
    QTest::newRow("another user's, private") << QByteArray("other0600") << 0600 << false << false;
    QTest::newRow("another user's, write only") << QByteArray("other0222") << 0222 << false << false;
    QTest::newRow("another user's, readable") << QByteArray("other0644") << 0644 << false << true;
}

void TestHostFileSystem::unreadableForThePlayer()
{
    QFETCH(QByteArray, name);
    QFETCH(int, mode);
    QFETCH(bool, players);
    QFETCH(bool, deleted);
    const bool root = ::geteuid() == 0;
    if (!players && !root)
        QSKIP("another user's file can only be made by the superuser");

    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    // The player reaches the folder and may write to it.
    QVERIFY(::chmod(prefix.host().constData(), 0755) == 0);
    QVERIFY(prefix.makeFolder("drive_c/del"));
    QVERIFY(::chmod(prefix.at("drive_c/del").constData(), 0777) == 0);
    const QByteArray path = prefix.at("drive_c/del/" + name);
    QVERIFY(prefix.makeFile("drive_c/del/" + name, "data"));
    if (root && players)
        QVERIFY(::chown(path.constData(), PlayerId, PlayerId) == 0);
    QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);
    const QByteArray folder = prefix.at("drive_c/del");
    if (asPlayer([&] { return ::access(folder.constData(), W_OK | X_OK) == 0; }) != 1)
        QSKIP("the unprivileged user cannot reach the temporary folder");

    const HostFileSystem files{WinePrefix(prefix.dir())};
    QCOMPARE(asPlayer([&] { return files.deleteFile("c:\\del", name); }), deleted ? 1 : 0);
    QCOMPARE(prefix.entryExists("drive_c/del/" + name), !deleted);
    // Through the listing, and while the prefix's wineserver runs, the answer is the same.
    if (!deleted) {
        QCOMPARE(asPlayer([&] {
                     bool any = false;
                     files.listFolder("c:\\del",
                                      [&](const QByteArray &entry) { any |= files.deleteFile("c:\\del", entry); });
                     return any;
                 }),
                 0);
        WineServerSocket server(prefix.host(), WineServerSocket::Layout::Debian);
        QVERIFY(server.isValid());
        QVERIFY(::chmod(server.path().constData(), 0777) == 0);
        QCOMPARE(asPlayer([&] { return files.deleteFile("c:\\del", name); }), 0);
        QVERIFY(prefix.entryExists("drive_c/del/" + name));
    }
}

// Names that the Windows program cannot name stay: it lists a folder through the ANSI C
// runtime, which Wine gives each name in the player's code page (here Windows-1252), and
// deletes by that name. Each row was checked against Wine 8.0 (FindFirstFileA and
// DeleteFileA on the same names). (All of them used to be deleted.)
void TestHostFileSystem::namesTheProgramCannotName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("deleted");

    QTest::newRow("question mark") << QByteArray("q?x.qmf") << false;
    QTest::newRow("asterisk") << QByteArray("st*r.qmf") << false;
    QTest::newRow("less than") << QByteArray("lt<x") << false;
    QTest::newRow("greater than") << QByteArray("gt>x") << false;
    QTest::newRow("bar") << QByteArray("pi|pe") << false;
    QTest::newRow("double quote") << QByteArray("dq\"x") << false;
    QTest::newRow("backslash") << QByteArray("back\\slash") << false;
    QTest::newRow("a control character") << QByteArray("tab\tx") << false;
    QTest::newRow("trailing dot") << QByteArray("trail.") << false;
    QTest::newRow("trailing blank") << QByteArray("trail ") << false;
    QTest::newRow("dots only") << QByteArray("...") << false;
    QTest::newRow("not UTF-8") << QByteArray("bad\xff.qmf") << false;
    QTest::newRow("a replacement character itself") << QByteArray("r\xef\xbf\xbd.qmf") << false;
    QTest::newRow("best fit: \u0142\u00f3d\u017a.qmf listed as l\u00f3dz.qmf") << QByteArray("\xc5\x82\xc3\xb3"
                                                                                             "d\xc5\xba.qmf")
                                                                               << false;
    QTest::newRow("no fit at all: a ligature") << QByteArray("\xc4\xb3.qmf") << false;
    QTest::newRow("outside the BMP") << QByteArray("a\xf0\x9f\x98\x80"
                                                   "b")
                                     << false;
    QTest::newRow("a DOS device") << QByteArray("nul.qmf") << false;
    QTest::newRow("a DOS device in capitals") << QByteArray("CON.QMF") << false;
    QTest::newRow("a DOS device with blanks before its dot") << QByteArray("com1 .qmf") << false;
    QTest::newRow("a numbered DOS device") << QByteArray("lpt9.x") << false;
    QTest::newRow("the console's input") << QByteArray("conin$") << false;
    QTest::newRow("a DOS device before a colon") << QByteArray("aux:x") << false;
    // What Wine does delete.
    QTest::newRow("in the code page: \u00e9.qmf") << QByteArray("\xc3\xa9.qmf") << true;
    QTest::newRow("colon") << QByteArray("co:lon.qmf") << true;
    QTest::newRow("colon and stream type") << QByteArray("a:$DATA") << true;
    QTest::newRow("leading blank") << QByteArray(" lead") << true;
    QTest::newRow("dots first") << QByteArray("..x") << true;
    QTest::newRow("a device name with more letters") << QByteArray("auxx.qmf") << true;
    QTest::newRow("no device number 0") << QByteArray("com0.qmf") << true;
    QTest::newRow("not a device: clock$") << QByteArray("clock$") << true;
    QTest::newRow("brackets, plus, comma, semicolon, equals") << QByteArray("a[b]+,;=.qmf") << true;
    QTest::newRow("DEL character") << QByteArray("del\x7fx") << true;
}

void TestHostFileSystem::namesTheProgramCannotName()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, deleted);

    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    QVERIFY(prefix.makeFolder("drive_c/del"));
    QVERIFY(prefix.makeFile("drive_c/del/" + name, "data"));

    const HostFileSystem files{WinePrefix(prefix.dir())};
    QCOMPARE(files.deleteFile("c:\\del", name), deleted);
    QCOMPARE(prefix.entryExists("drive_c/del/" + name), !deleted);
    if (!deleted) {
        bool listed = false;
        QVERIFY(files.listFolder("c:\\del", [&](const QByteArray &entry) {
            if (entry == name) {
                listed = true;
                QVERIFY(!files.deleteFile("c:\\del", entry));
            }
        }));
        QVERIFY(listed);
        QVERIFY(prefix.entryExists("drive_c/del/" + name));
    }
}

// The prefix's wineserver runs while one of its sockets accepts connections: upstream
// Wine's below /tmp/.wine-<uid>, or Debian's below the temporary folder that the prefix's
// file "wineserver" names.
void TestHostFileSystem::wineServerRuns_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("runs");
    QTest::newRow("none") << "none" << false;
    QTest::newRow("upstream") << "upstream" << true;
    QTest::newRow("Debian") << "Debian" << true;
    QTest::newRow("upstream, killed: its socket left behind") << "stale upstream" << false;
    QTest::newRow("Debian, killed: its socket left behind") << "stale Debian" << false;
}

void TestHostFileSystem::wineServerRuns()
{
    QFETCH(QString, server);
    QFETCH(bool, runs);

    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    std::optional<WineServerSocket> wineserver;
    if (makeServer(wineserver, prefix.host(), server)) {
        QVERIFY(wineserver->isValid());
        QVERIFY(qm::wineServerSockets(prefix.host()).contains(wineserver->path()));
    }
    QCOMPARE(qm::wineServerRuns(prefix.host()), runs);
    // Another prefix's server is not this one's.
    PrefixFixture other;
    QVERIFY(other.isValid());
    QVERIFY(!qm::wineServerRuns(other.host()));
    QVERIFY(!qm::wineServerRuns(prefix.at("no such prefix")));
}

// The wineserver of the Wine installed here, started for a prefix of this test's own, is
// seen running until it is stopped.
void TestHostFileSystem::realWineServer()
{
    const QString wineserver = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
    if (wineserver.isEmpty())
        QSKIP("no Wine installed here");
    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), prefix.dir());
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(wineserver, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    };
    QVERIFY(!qm::wineServerRuns(prefix.host()));
    QVERIFY(run({QStringLiteral("-p")})); // stays until it is told to stop
    QTRY_VERIFY_WITH_TIMEOUT(qm::wineServerRuns(prefix.host()), 20000);
    // A file another program holds open is in use now.
    QVERIFY(prefix.makeFolder("drive_c/del"));
    QVERIFY(prefix.makeFile("drive_c/del/open.dat", "data"));
    if (leasesWork(prefix.at("drive_c/del/open.dat"))) {
        HeldOpen holder(prefix.at("drive_c/del/open.dat"));
        QVERIFY(holder.isOpen());
        const HostFileSystem files{WinePrefix(prefix.dir())};
        QVERIFY(!files.deleteFile("c:\\del", "open.dat"));
    }
    QVERIFY(run({QStringLiteral("-k")}));
    QTRY_VERIFY_WITH_TIMEOUT(!qm::wineServerRuns(prefix.host()), 20000);
    if (hadTmp)
        qputenv("TMPDIR", oldTmp);
    else
        qunsetenv("TMPDIR");
}

QTEST_GUILESS_MAIN(TestHostFileSystem)
#include "tst_hostfilesystem.moc"
