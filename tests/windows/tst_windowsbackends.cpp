// The Windows backends against the system's real implementation (run under Wine by the
// Windows test command, in a prefix of its own).
#include "platform/ClientSocket.h"
#include "platform/Echo.h"
#include "platform/Exceptions.h"
#include "platform/windows/WindowsEcho.h"
#include "platform/windows/WindowsFileSystem.h"
#include "platform/windows/WindowsRegistry.h"
#include "platform/windows/WindowsShell.h"
#include "platform/windows/WindowsSystemInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <winsock2.h>

#include <ws2tcpip.h>

#include <windows.h>

#include <vector>

using namespace qm;

namespace {

// Views the string's UTF-16 storage as wchar_t, which is the same 16-bit unit on Windows; the
// pointer stays valid only while `text` lives unchanged, so every caller passes it straight into
// the call that uses it.
const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// A key of this test's own below HKEY_CURRENT_USER, removed afterwards.
const QString TestKey = QStringLiteral("Software\\QuenmarHelpCentreTest");

// Creates the test key if it is missing, or opens it, and writes `data` raw under `name` with the
// given registry type, so a value of any type and byte shape, including text without its
// terminating NUL, can be laid down.
void setValue(const QString &name, DWORD type, const QByteArray &data)
{
    HKEY key = nullptr;
    QCOMPARE(::RegCreateKeyExW(HKEY_CURRENT_USER, wide(TestKey), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
             LONG(ERROR_SUCCESS));
    QCOMPARE(::RegSetValueExW(key, wide(name), 0, type, reinterpret_cast<const BYTE *>(data.constData()),
                              DWORD(data.size())),
             LONG(ERROR_SUCCESS));
    ::RegCloseKey(key);
}

// Gives the string's UTF-16 bytes, two per character, plus two zero bytes as the terminator unless
// `terminated` is false; for example "7.4" gives 6 bytes, or 8 with the terminator.
QByteArray utf16(const QString &text, bool terminated = true)
{
    QByteArray bytes(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    if (terminated)
        bytes.append(2, '\0');
    return bytes;
}

// The backends under test take Windows paths, so Qt's forward slashes are turned into backslashes
// first.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A listener on 127.0.0.1 (or on ::1) made with the socket library itself.
class Listener final
{
public:
    // Starts the socket library, opens a TCP socket and binds it to loopback with the port left at
    // zero in the zeroed address, so the system picks a free port, then listens with a backlog of
    // 8.
    explicit Listener(bool ipv6 = false)
    {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        m_socket = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_storage address{};
        // bind needs the length of the family's own address structure, not of the whole storage;
        // getsockname later reads and updates the same length.
        int length = ipv6 ? int(sizeof(sockaddr_in6)) : int(sizeof(sockaddr_in));
        if (ipv6) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
        } else {
            auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
            in4->sin_family = AF_INET;
            in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        // True only when both bind and listen succeeded; clientSpeaksIPv4Only skips when it is
        // false.
        m_listening
            = ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(m_socket, 8) == 0;
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length);
        // This is the port the system assigned to the port-zero bind, turned from network byte
        // order by ntohs.
        m_port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port); // same place in both
    }

    bool listening() const { return m_listening; }
    // Closes every accepted peer first, then the listening socket.
    ~Listener()
    {
        for (SOCKET peer : m_peers)
            ::closesocket(peer);
        close();
    }

    int port() const { return m_port; }
    // Swaps in INVALID_SOCKET before closing, so a second call, as from the destructor after
    // clientRefused has closed it, does nothing.
    void close()
    {
        if (m_socket != INVALID_SOCKET)
            ::closesocket(std::exchange(m_socket, INVALID_SOCKET));
    }

    // The connection waiting to be accepted, if one does within `waitMs`.
    SOCKET accept(int waitMs = 5000)
    {
        // select reports the listening socket readable when a connection is pending; any result
        // but exactly one ready socket, whether a timeout (0) or an error (-1), gives
        // INVALID_SOCKET.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(m_socket, &ready);
        // Milliseconds split into seconds and microseconds: 5000 gives {5, 0} and 300 gives {0,
        // 300000}.
        timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
        if (::select(0, &ready, nullptr, nullptr, &timeout) != 1)
            return INVALID_SOCKET;
        const SOCKET peer = ::accept(m_socket, nullptr, nullptr);
        // Kept so that the destructor closes it.
        m_peers.push_back(peer);
        return peer;
    }

    // Ends the connection with a reset instead of a close.
    static void reset(SOCKET peer)
    {
        // Lingering on with a zero timeout makes closesocket abort the connection with a reset
        // instead of the orderly close that shutdown begins.
        const linger hard{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard), sizeof hard);
        ::closesocket(peer);
    }

private:
    // The listening socket, or INVALID_SOCKET once closed.
    SOCKET m_socket = INVALID_SOCKET;
    bool m_listening = false;
    int m_port = 0;
    // Every connection that accept handed out.
    std::vector<SOCKET> m_peers;
};

// Counts of what a client socket reported, polled by the QTRY macros while the event loop runs.
struct Events
{
    int connects = 0;
    int disconnects = 0;
    int errors = 0;
    int lastErrorCode = 0;
};

// The lambdas keep a reference to `events`, so it must outlive every event the socket can still
// raise.
void attach(TClientSocket &socket, Events &events)
{
    socket.OnConnect = [&events] { ++events.connects; };
    socket.OnDisconnect = [&events] { ++events.disconnects; };
    // Records the code it is handed by reference, then sets it to zero.
    socket.OnError = [&events](int &code) {
        ++events.errors;
        events.lastErrorCode = code;
        code = 0;
    };
}

} // namespace

// QtTest runs each slot once per row its `_data` slot adds. m_exceptions gathers messages sent to
// the exception display during the run; m_previous is the display that was in force before,
// restored at the end.
class WindowsBackendsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void keyCreatedWhenMissing();
    void readString_data();
    void readString();
    void subkeysInEnumerationOrder();

    void listingShowsEveryEntry();
    void deleteFile_data();
    void deleteFile();
    void readWholeFile();
    void fileHeldOpenIsNotRead_data();
    void fileHeldOpenIsNotRead();

    void echoToLoopback();
    void echoWithoutReply_data();
    void echoWithoutReply();
    void echoRefusedSend_data();
    void echoRefusedSend();

    void clientConnectsAndSeesClose_data();
    void clientConnectsAndSeesClose();
    void clientRefused();
    void clientSpeaksIPv4Only();

    void systemFacts();
    void shellOpensMaximised();

private:
    QStringList m_exceptions;
    ExceptionDisplay m_previous;
};

// Removing the test key first makes every registry test start from a missing key; exception
// messages are then routed into m_exceptions instead of being shown.
void WindowsBackendsTest::initTestCase()
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(TestKey));
    m_previous = setExceptionDisplay([this](const QString &message) { m_exceptions.append(message); });
}

// Removes the test key with all its subkeys and puts the earlier exception display back.
void WindowsBackendsTest::cleanupTestCase()
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(TestKey));
    setExceptionDisplay(m_previous);
}

// First proves with the system API that the subkey is absent, then that opening it through the
// backend creates it rather than failing: a missing value reads as empty and there are no subkeys.
// The path here has a leading backslash, while readString passes it without one.
void WindowsBackendsTest::keyCreatedWhenMissing()
{
    const QString path = TestKey + QStringLiteral("\\Created");
    HKEY probe = nullptr;
    QCOMPARE(::RegOpenKeyExW(HKEY_CURRENT_USER, wide(path), 0, KEY_READ, &probe), LONG(ERROR_FILE_NOT_FOUND));

    WindowsRegistry registry;
    const auto key = registry.openKey(QLatin1Char('\\') + path);
    QVERIFY(key);
    QCOMPARE(key->readString(QStringLiteral("Directory")), QString());
    QVERIFY(key->subkeyNames().isEmpty());

    // Created, empty, for good.
    QCOMPARE(::RegOpenKeyExW(HKEY_CURRENT_USER, wide(path), 0, KEY_READ, &probe), LONG(ERROR_SUCCESS));
    // Starts at 99 so that a query that wrote nothing cannot pass as a count of zero.
    DWORD values = 99;
    ::RegQueryInfoKeyW(probe, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr);
    ::RegCloseKey(probe);
    // Zero values: openKey created the key and wrote nothing into it.
    QCOMPARE(values, DWORD(0));
}

// Each row writes one value of the given type and raw bytes, or nothing when the type is -1, and
// names the result; a null `expected` means readString must throw, while an empty non-null one
// means it must return the empty string.
void WindowsBackendsTest::readString_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected"); // null: "Invalid data type"

    const QString folder = QStringLiteral("C:\\Program Files\\QuenmarOnline");
    QTest::newRow("text") << "Directory" << int(REG_SZ) << utf16(folder) << folder;
    QTest::newRow("expandable text, as stored")
        << "Last" << int(REG_EXPAND_SZ) << utf16("%USERPROFILE%\\q") << QStringLiteral("%USERPROFILE%\\q");
    // The bytes are "7.4", NUL, "beta", NUL; only the part before the first NUL is read.
    QTest::newRow("text ends at its first NUL")
        << "Cut" << int(REG_SZ) << utf16(QStringLiteral("7.4")) + utf16("beta") << QStringLiteral("7.4");
    // Sixteen bytes and no terminator; all eight characters must still come back.
    QTest::newRow("text stored without NUL")
        << "Bare" << int(REG_SZ) << utf16("7.4 beta", false) << QStringLiteral("7.4 beta");
    // A lone two-byte terminator, read as the empty string.
    QTest::newRow("empty text") << "Empty" << int(REG_SZ) << QByteArray(2, '\0') << QStringLiteral("");
    // 3000 characters, 6002 bytes with the terminator, far past MAX_PATH.
    QTest::newRow("long text") << "Long" << int(REG_SZ) << utf16(QString(3000, QLatin1Char('q')))
                               << QString(3000, QLatin1Char('q'));
    // Nothing is written, and a missing value reads as empty, not as an error.
    QTest::newRow("not there") << "Missing" << -1 << QByteArray() << QStringLiteral("");
    // The type, not the bytes, makes every row from here on an error.
    QTest::newRow("number") << "Launches" << int(REG_DWORD) << QByteArray("\x2a\0\0\0", 4) << QString();
    QTest::newRow("64-bit number") << "Big" << int(REG_QWORD) << QByteArray(8, '\1') << QString();
    QTest::newRow("bytes") << "Blob" << int(REG_BINARY) << QByteArray("\x01\x02") << QString();
    // "main", its NUL, then an empty string's NUL, the double-terminated list a multi-string
    // holds; refused even though it is text.
    QTest::newRow("multi-string") << "Servers" << int(REG_MULTI_SZ) << utf16("main") + utf16("") << QString();
    QTest::newRow("no type") << "None" << int(REG_NONE) << QByteArray() << QString();
}

void WindowsBackendsTest::readString()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    if (type >= 0)
        setValue(name, DWORD(type), data);

    WindowsRegistry registry;
    const auto key = registry.openKey(TestKey);
    QVERIFY(key);
    // Null, not merely empty, selects the error case.
    if (expected.isNull()) {
        try {
            // The result is ignored; only whether it throws matters.
            key->readString(name);
            QFAIL("no error raised");
        } catch (const RegistryError &e) {
            // The message names the value as it was asked for.
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid data type for '%1'").arg(name));
        }
    } else {
        QCOMPARE(key->readString(name), expected);
        QCOMPARE(key->readString(name.toUpper()), expected); // names compare case-insensitively
    }
}

// Creates three subkeys by opening them, plus one nested under the first, lists the parent with
// RegEnumKeyExW directly, and requires the backend to give the same names in the same order; the
// set comparison shows the nested key is not listed and no name, including one outside ASCII, is
// lost.
void WindowsBackendsTest::subkeysInEnumerationOrder()
{
    WindowsRegistry registry;
    const QString parent = TestKey + QStringLiteral("\\Accounts");
    for (const QString &name : {QStringLiteral("alice"), QStringLiteral("Bob the Brave"), QString::fromUtf8("Zoë")})
        QVERIFY(registry.openKey(parent + QLatin1Char('\\') + name));
    QVERIFY(registry.openKey(parent + QStringLiteral("\\alice\\characters")));

    QStringList enumerated;
    HKEY key = nullptr;
    QCOMPARE(::RegOpenKeyExW(HKEY_CURRENT_USER, wide(parent), 0, KEY_READ, &key), LONG(ERROR_SUCCESS));
    // Registry key names are at most 255 characters, so 256 holds any of them with its NUL.
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // Reset on every pass because each call overwrites it with the length of the name it
        // returned.
        DWORD length = 256;
        // Ends at the first failure, which past the last index is ERROR_NO_MORE_ITEMS.
        if (::RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        enumerated.append(QString::fromWCharArray(name, int(length)));
    }
    ::RegCloseKey(key);

    const auto opened = registry.openKey(parent);
    QVERIFY(opened);
    QCOMPARE(opened->subkeyNames(), enumerated);
    QCOMPARE(QSet<QString>(enumerated.begin(), enumerated.end()),
             (QSet<QString>{QStringLiteral("alice"), QStringLiteral("Bob the Brave"), QString::fromUtf8("Zoë")}));
}

// The listing must include "." and "..", the hidden file and the subfolder, each handed over as
// UTF-8 bytes; both lists are sorted so the order of listing does not matter, and a missing folder
// must make listFolder return false.
void WindowsBackendsTest::listingShowsEveryEntry()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &name : {QStringLiteral("a.qmf"), QStringLiteral("hidden.dat"), QString::fromUtf8("Zoë.qmf")}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ::SetFileAttributesW(wide(native(dir.filePath(QStringLiteral("hidden.dat")))), FILE_ATTRIBUTE_HIDDEN);

    WindowsFileSystem files;
    QStringList names;
    QVERIFY(
        files.listFolder(native(dir.path()), [&](const QByteArray &name) { names.append(QString::fromUtf8(name)); }));
    QStringList expected{QStringLiteral("."),          QStringLiteral(".."),  QStringLiteral("a.qmf"),
                         QStringLiteral("hidden.dat"), QStringLiteral("sub"), QString::fromUtf8("Zoë.qmf")};
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    QVERIFY(!files.listFolder(native(dir.filePath(QStringLiteral("missing"))), [](const QByteArray &) {}));
    QVERIFY(files.exists(native(dir.filePath(QStringLiteral("sub")))));
    QVERIFY(files.exists(native(dir.filePath(QStringLiteral("a.qmf")))));
    QVERIFY(!files.exists(native(dir.filePath(QStringLiteral("b.qmf")))));
}

void WindowsBackendsTest::deleteFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("attributes");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("deleted");

    QTest::newRow("plain file") << "a.qmf" << int(FILE_ATTRIBUTE_NORMAL) << false << true;
    QTest::newRow("hidden file") << "h.qmf" << int(FILE_ATTRIBUTE_HIDDEN) << false << true;
    QTest::newRow("name outside ASCII") << QString::fromUtf8("Zoë.qmf") << int(FILE_ATTRIBUTE_NORMAL) << false << true;
    QTest::newRow("read-only file refused") << "r.qmf" << int(FILE_ATTRIBUTE_READONLY) << false << false;
    QTest::newRow("folder never deleted") << "sub" << int(FILE_ATTRIBUTE_NORMAL) << true << false;
}

// Lays down one file with the row's attributes, or a folder, and asks the backend to delete it by
// folder and UTF-8 name.
void WindowsBackendsTest::deleteFile()
{
    QFETCH(QString, name);
    QFETCH(int, attributes);
    QFETCH(bool, folder);
    QFETCH(bool, deleted);

    QTemporaryDir dir;
    const QString path = native(dir.filePath(name));
    if (folder) {
        QVERIFY(QDir(dir.path()).mkdir(name));
    } else {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Set only after the file is closed; FILE_ATTRIBUTE_NORMAL alone clears any other
        // attribute.
        QVERIFY(::SetFileAttributesW(wide(path), DWORD(attributes)));
    }

    WindowsFileSystem files;
    QCOMPARE(files.deleteFile(native(dir.path()), name.toUtf8()), deleted);
    // A deleted entry must be gone, a refused one still there; the read-only attribute is then
    // cleared so QTemporaryDir can remove the file.
    QCOMPARE(files.exists(path), !deleted);
    ::SetFileAttributesW(wide(path), FILE_ATTRIBUTE_NORMAL);
}

// The contents hold CRLF line ends, a NUL and bytes at or above 0x80, all of which must come back
// byte for byte; reading a folder or a missing file must fail.
void WindowsBackendsTest::readWholeFile()
{
    QTemporaryDir dir;
    QByteArray contents("HOST=game.example.test\r\nPORT=8078\r\n");
    contents.append('\0').append("after a NUL\x80\xff");
    QFile file(dir.filePath(QStringLiteral("setup.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();

    WindowsFileSystem files;
    // Seeded so that a read that leaves the string alone is caught.
    std::string read = "stale";
    QVERIFY(files.readWholeFile(native(file.fileName()), read));
    QCOMPARE(QByteArray::fromStdString(read), contents);
    QVERIFY(!files.readWholeFile(native(dir.path()), read));
    // A failed read empties the string rather than leaving the old text in it.
    QVERIFY(read.empty());
    QVERIFY(!files.readWholeFile(native(dir.filePath(QStringLiteral("missing.ini"))), read));
}

void WindowsBackendsTest::fileHeldOpenIsNotRead_data()
{
    QTest::addColumn<DWORD>("access");
    QTest::addColumn<DWORD>("sharing");
    QTest::newRow("read, others may read") << DWORD(GENERIC_READ) << DWORD(FILE_SHARE_READ);
    QTest::newRow("read, others may do anything")
        << DWORD(GENERIC_READ) << DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    QTest::newRow("write, others may read and write")
        << DWORD(GENERIC_WRITE) << DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE);
    QTest::newRow("attributes only") << DWORD(FILE_READ_ATTRIBUTES) << DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE);
}

// The settings file is opened for its reader alone: while another opener holds it, in any
// way that reads or writes it, reading fails and nothing is read. (It used to be opened
// with every sharing flag, and read whole while the game held it.) Only an opener that
// touches no data, as a listing does, leaves it to be read.
void WindowsBackendsTest::fileHeldOpenIsNotRead()
{
    // The file is held open with the row's access and sharing while the backend reads it, then
    // closed and read again.
    QFETCH(DWORD, access);
    QFETCH(DWORD, sharing);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("setup.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("HOST=game.example.test\r\nPORT=8078\r\n");
    file.close();
    const QString path = native(file.fileName());

    HANDLE held = ::CreateFileW(wide(path), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    WindowsFileSystem files;
    std::string read = "stale";
    // Every row but the attributes-only one opens the file's data, and only that row is expected
    // to read.
    const bool dataAccess = access != FILE_READ_ATTRIBUTES;
    QCOMPARE(files.readWholeFile(path, read), !dataAccess);
    // On failure the string is empty; on success it holds the file.
    QCOMPARE(read.empty(), dataAccess);
    ::CloseHandle(held);

    // Let go, it reads whole again.
    QVERIFY(files.readWholeFile(path, read));
    QCOMPARE(QByteArray::fromStdString(read), QByteArray("HOST=game.example.test\r\nPORT=8078\r\n"));
}

// Two echo requests to the IPv4 loopback with different settings, each expected to get exactly one
// reply.
void WindowsBackendsTest::echoToLoopback()
{
    WindowsEcho echo;
    QCOMPARE(echo.echo({QStringLiteral("127.0.0.1"), 56, 2000, 64, 0}), 1);
    QCOMPARE(echo.echo({QStringLiteral("127.0.0.1"), 32, 2000, 128, 2}), 1);
}

void WindowsBackendsTest::echoWithoutReply_data()
{
    QTest::addColumn<QString>("address");
    // Names that can never resolve are not asked of anyone.
    QTest::newRow("under .invalid") << "nothing.invalid";
    QTest::newRow("empty") << "";
    // The game speaks IPv4 only: an IPv6 address is no target, though its loopback answers.
    QTest::newRow("IPv6 loopback") << "::1";
}

// The echo must return zero replies instead of throwing; an EchoError fails the test with its own
// message, and -1 marks a result that was never set.
void WindowsBackendsTest::echoWithoutReply()
{
    QFETCH(QString, address);
    WindowsEcho echo;
    int replies = -1;
    try {
        replies = echo.echo({address, 56, 500, 64, 0});
    } catch (const EchoError &e) {
        QFAIL(e.what());
    }
    QCOMPARE(replies, 0);
}

void WindowsBackendsTest::echoRefusedSend_data()
{
    QTest::addColumn<QString>("condition");
    QTest::newRow("blackhole route") << "blackhole";
    QTest::newRow("prohibit route") << "prohibit";
    QTest::newRow("unreachable route") << "unreachable";
    QTest::newRow("rule in the output chain") << "firewall";
}

// A send the system refuses is an echo without a reply, not a failure of the echo. The
// routes and the firewall rule are made by the test command in the network namespace the
// Windows tests run in (refusing-routes.sh), which names their addresses in a file.
void WindowsBackendsTest::echoRefusedSend()
{
    QFETCH(QString, condition);
    // The variable names a file on the host, reached here through the Z: drive path built below.
    const QString marker = qEnvironmentVariable("QM_REFUSING_ROUTES");
    QFile file(QStringLiteral("Z:") + marker);
    if (marker.isEmpty() || !file.open(QIODevice::ReadOnly))
        QSKIP("no refusing routes: they are made only in the Windows tests' own network namespace");
    QString address;
    const QByteArray prefix = condition.toLatin1() + QByteArray("=");
    // The file holds space-separated pairs such as "firewall=ADDRESS"; the address after the row's
    // condition is taken, the last match winning.
    for (const QByteArray &pair : file.readAll().trimmed().split(' ')) {
        if (pair.startsWith(prefix))
            address = QString::fromLatin1(pair.mid(prefix.size()));
    }
    // A condition whose pair is absent could not be set up, so the row is skipped, not failed.
    if (address.isEmpty())
        QSKIP("this condition could not be made here (nft missing?)");

    WindowsEcho echo;
    int replies = -1;
    try {
        replies = echo.echo({address, 56, 500, 64, 0});
    } catch (const EchoError &e) {
        QFAIL(e.what());
    }
    QCOMPARE(replies, 0);
}

void WindowsBackendsTest::clientConnectsAndSeesClose_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("server closes") << false;
    QTest::newRow("server resets") << true;
}

void WindowsBackendsTest::clientConnectsAndSeesClose()
{
    QFETCH(bool, reset);
    Listener listener;
    TClientSocket socket;
    Events events;
    attach(socket, events);
    socket.Host = QStringLiteral("127.0.0.1");
    // The port the system gave the listener's port-zero bind.
    socket.Port = listener.port();
    socket.setActive(true);
    // Polls for up to 10 seconds while spinning the event loop, since the connect is reported
    // later, not during setActive.
    QTRY_COMPARE_WITH_TIMEOUT(events.connects, 1, 10000);
    QVERIFY(socket.Active());

    // The connection already waits in the backlog, so accept returns at once.
    const SOCKET peer = listener.accept();
    QVERIFY(peer != INVALID_SOCKET);
    // A reset aborts the connection; shutdown ends both directions in order.
    if (reset)
        Listener::reset(peer);
    else
        ::shutdown(peer, SD_BOTH);
    // Either way the client must count one disconnect, report no error and show no exception.
    QTRY_COMPARE_WITH_TIMEOUT(events.disconnects, 1, 10000);
    QVERIFY(!socket.Active());
    QCOMPARE(events.errors, 0);
    QVERIFY(m_exceptions.isEmpty());
}

void WindowsBackendsTest::clientRefused()
{
    Listener listener;
    const int port = listener.port();
    // Closing frees the port with nothing listening on it, so the connect is refused.
    listener.close();

    TClientSocket socket;
    Events events;
    attach(socket, events);
    socket.Host = QStringLiteral("127.0.0.1");
    socket.Port = port;
    socket.setActive(true);
    QTRY_COMPARE_WITH_TIMEOUT(events.errors, 1, 10000);
    // 10061 is the socket library's code for a refused connection.
    QCOMPARE(events.lastErrorCode, 10061);
    QCOMPARE(events.connects, 0);
    QVERIFY(!socket.Active());
}

// The game connects over IPv4 only: an IPv6 address is a host that cannot be looked up, and
// a server listening there is never reached.
void WindowsBackendsTest::clientSpeaksIPv4Only()
{
    // Listens on the IPv6 loopback; hosts without one skip the test.
    Listener listener(true);
    if (!listener.listening())
        QSKIP("no IPv6 loopback here");

    TClientSocket socket;
    Events events;
    attach(socket, events);
    socket.Host = QStringLiteral("::1");
    socket.Port = listener.port();
    socket.setActive(true);
    // The IPv6 host ends in a disconnect, with no connect and no error event, and one exception
    // message that names the address.
    QTRY_COMPARE_WITH_TIMEOUT(events.disconnects, 1, 10000);
    QCOMPARE(events.connects, 0);
    QCOMPARE(events.errors, 0);
    QVERIFY(!socket.Active());
    QCOMPARE(m_exceptions.size(), 1);
    QVERIFY2(m_exceptions.first().contains(QStringLiteral("::1")), qPrintable(m_exceptions.first()));
    // Cleared so later tests start with no messages.
    m_exceptions.clear();
    // A 300 ms wait proves the client never reached the listener.
    QCOMPARE(listener.accept(300), INVALID_SOCKET);
}

// The computer name is checked against the 15-character limit of NetBIOS names, and exactly when
// QM_EXPECTED_COMPUTERNAME is set.
void WindowsBackendsTest::systemFacts()
{
    WindowsSystemInfo system;
    const QString name = system.computerName();
    QVERIFY(!name.isEmpty());
    QVERIFY(name.size() <= 15);
    const QString expectedName = qEnvironmentVariable("QM_EXPECTED_COMPUTERNAME");
    if (!expectedName.isEmpty())
        QCOMPARE(name, expectedName);

    const auto serial = system.volumeSerial(QStringLiteral("c:\\"));
    QVERIFY(serial);
    bool given = false;
    // The serial is given in hex; an unset or unreadable value leaves `given` false and skips the
    // comparison.
    const uint expected = qEnvironmentVariable("QM_EXPECTED_SERIAL").toUInt(&given, 16);
    if (given)
        QCOMPARE(*serial, std::uint32_t(expected));
    // A drive with no volume gives no serial at all.
    QVERIFY(!system.volumeSerial(QStringLiteral("q:\\nothing\\")));
}

void WindowsBackendsTest::shellOpensMaximised()
{
    // The test's own helper program, opened as an address would be: it writes how it was
    // asked to show its window.
    const QString helper = qEnvironmentVariable("QM_SHOW_PROBE");
    if (helper.isEmpty())
        QSKIP("QM_SHOW_PROBE names no helper program");
    QTemporaryDir dir;
    const QString report = native(dir.filePath(QStringLiteral("shown.txt")));
    // Set before opening so that the helper inherits it and knows where to write.
    qputenv("QM_SHOW_REPORT", report.toUtf8());
    WindowsShell shell;
    shell.open(native(helper));
    // The helper runs as a separate process, so the report is polled for up to 20 seconds until it
    // has content.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(report).size() > 0, 20000);
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The helper writes the show command it received as a number, which must be SW_SHOWMAXIMIZED.
    QCOMPARE(file.readAll().trimmed(), QByteArray::number(SW_SHOWMAXIMIZED));
}

// Creates the QCoreApplication whose event loop the QTRY macros spin.
QTEST_GUILESS_MAIN(WindowsBackendsTest)
#include "tst_windowsbackends.moc"
