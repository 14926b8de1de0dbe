#pragma once

// Runs one test function of this test program again, in a child process with a network
// and a mount namespace of its own: only loopback is up, and system files such as
// /etc/hosts or /etc/resolv.conf are replaced by the test's own, seen by that process
// alone. Name lookups there are answered from those files, or by a name server the test
// runs on loopback; nothing reaches another machine or the host's name services.
//
// A test function runs itself this way with QM_RUN_IN_NAMESPACE(files): outside, the
// macro runs the child and ends the function with the child's verdict; inside, it does
// nothing and the function goes on.
//
// Inside, a test can build a network as players have it (RoutedNetwork): further
// namespaces for a router and for the servers beyond it, joined by veth pairs, with
// routes and firewall rules of the test's own, and name servers (NameServer) that answer,
// or stay silent, from a namespace of their own. None of these namespaces has a link to
// the machine's own network.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace netns {

// A system file and what the child sees in its place.
using ReplacedFile = QPair<QByteArray, QByteArray>;

constexpr const char *InsideVariable = "QM_TEST_IN_NAMESPACE";
constexpr int NoNamespace = 120; // the child's exit status when it could not set itself up

inline bool inside()
{
    return qEnvironmentVariableIsSet(InsideVariable);
}

// Name lookups from the files and the name servers of resolv.conf alone: no resolver
// service or multicast lookup of the host is asked (they would answer from the host's
// network). A cache daemon's socket is hidden as well.
inline ReplacedFile filesAndDnsOnly()
{
    return {"/etc/nsswitch.conf", "hosts: files dns\n"};
}

struct Outcome
{
    bool madeNamespace = false;
    int failures = -1; // of the child's test run
};

namespace detail {

inline bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

} // namespace detail

// Runs `functionAndTag` ("function:data tag") of this program in the child and waits for it.
inline Outcome run(const QByteArray &functionAndTag, const QList<ReplacedFile> &files)
{
    Outcome outcome;
    QTemporaryDir folder;
    if (!folder.isValid())
        return outcome;

    // Everything the child needs is made before the fork: after it, only plain system calls.
    std::vector<std::string> sources, targets;
    for (int i = 0; i < files.size(); ++i) {
        const QString source = folder.filePath(QString::number(i));
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(files[i].second) != files[i].second.size())
            return outcome;
        sources.push_back(QFile::encodeName(source).toStdString());
        targets.push_back(files[i].first.toStdString());
    }
    // A cache daemon would answer from outside: its socket folder is hidden by an empty one.
    const std::string empty = QFile::encodeName(folder.filePath(QStringLiteral("empty"))).toStdString();
    QDir().mkpath(folder.filePath(QStringLiteral("empty")));
    std::vector<std::string> hidden;
    for (const char *daemon : {"/run/nscd", "/var/run/nscd"}) {
        if (QFileInfo(QString::fromLatin1(daemon)).isDir())
            hidden.push_back(daemon);
    }
    const std::string program = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    const std::string argument = functionAndTag.toStdString();
    std::vector<char *> argv{const_cast<char *>(program.c_str()), const_cast<char *>(argument.c_str()), nullptr};

    const pid_t child = ::fork();
    if (child < 0)
        return outcome;
    if (child == 0) {
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
            ::_exit(NoNamespace);
        // Nothing mounted here may show outside.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(NoNamespace);
        for (size_t i = 0; i < sources.size(); ++i) {
            if (::mount(sources[i].c_str(), targets[i].c_str(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(NoNamespace);
        }
        for (const std::string &path : hidden) {
            if (::mount(empty.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(NoNamespace);
        }
        if (!detail::bringLoopbackUp() || ::setenv(InsideVariable, "1", 1) != 0)
            ::_exit(NoNamespace);
        ::execv(program.c_str(), argv.data());
        ::_exit(NoNamespace);
    }

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return outcome;
    }
    // A child that died of a signal counts as failed, not as skipped.
    outcome.madeNamespace = !WIFEXITED(status) || WEXITSTATUS(status) != NoNamespace;
    outcome.failures = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// ---------------------------------------------------------------------------------------
// Networks beyond the test's own namespace. Only for use inside it (after
// QM_RUN_IN_NAMESPACE), where the namespaces made here die with the child.

// A network namespace made beside the current one; the current thread stays where it was.
class Namespace final
{
public:
    Namespace() = default;
    Namespace(const Namespace &) = delete;
    Namespace &operator=(const Namespace &) = delete;
    ~Namespace()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool make()
    {
        const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (own < 0)
            return false;
        bool ok = ::unshare(CLONE_NEWNET) == 0;
        if (ok) {
            m_fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            ok = m_fd >= 0 && detail::bringLoopbackUp();
            ok = ::setns(own, CLONE_NEWNET) == 0 && ok;
        }
        ::close(own);
        return ok;
    }

    int fd() const { return m_fd; }
    // What the system's tools take for "netns": a path to the namespace.
    QString path() const { return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_fd); }

private:
    int m_fd = -1;
};

// Runs `work` with this thread in `ns`: sockets it opens, and programs it starts, belong
// to that network for good.
template<typename Work>
bool within(const Namespace &ns, Work work)
{
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (own < 0 || ::setns(ns.fd(), CLONE_NEWNET) != 0) {
        if (own >= 0)
            ::close(own);
        return false;
    }
    work();
    const bool back = ::setns(own, CLONE_NEWNET) == 0;
    ::close(own);
    return back;
}

// Runs a system tool (ip, nft) with a fixed argument list, no shell. On failure `why`
// gets the command and what it said.
inline bool tool(const QString &program, const QStringList &arguments, QString &why)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        why = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
              + QString::fromLocal8Bit(process.readAll()).trimmed() + process.errorString();
        return false;
    }
    return true;
}

// Writes a setting of the current thread's network namespace (a file under /proc/sys/net).
inline bool writeSetting(const char *path, const char *value)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto length = std::strlen(value);
    const bool ok = ::write(fd, value, length) == ssize_t(length);
    ::close(fd);
    return ok;
}

// Takes CAP_NET_RAW from this process for good: with the namespace's ping group range left
// empty, as a new namespace has it, no ICMP socket of either kind can be opened any more.
inline bool dropRawSockets()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_NET_RAW / 32].effective &= ~(1U << (CAP_NET_RAW % 32));
    data[CAP_NET_RAW / 32].permitted &= ~(1U << (CAP_NET_RAW % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// A network as a player's machine sees it: this namespace (the player's computer) with
// 10.1.0.2/24 and 2001:db8:1::2/64 on "uplink" and default routes of both families
// through a router namespace (10.1.0.1, 2001:db8:1::1), which forwards to the servers'
// namespace (10.2.0.0/24, 2001:db8:2::/64; the router is .1 and ::1 there, the servers'
// namespace .2 and ::2 and whatever the test adds). The addresses
// are from ranges that are never routed on the internet, and none of it has a way out.
//
// The servers' namespace holds whatever addresses `serverAddresses` lists; game servers
// and name servers are opened there with within(servers, ...). Conditions on the way are
// added with inClient/inRouter (routes, firewall rules).
class RoutedNetwork final
{
public:
    Namespace router;
    Namespace servers;
    QString why; // what went wrong in build() or a later step

    bool build(const QStringList &serverAddresses)
    {
        if (!router.make() || !servers.make()) {
            why = QStringLiteral("cannot make the router's and the servers' namespaces");
            return false;
        }
        bool ok = inClient({QStringLiteral("link add uplink type veth peer name lan netns ") + router.path(),
                            QStringLiteral("addr add 10.1.0.2/24 dev uplink"),
                            QStringLiteral("-6 addr add 2001:db8:1::2/64 dev uplink nodad"),
                            QStringLiteral("link set uplink up"), QStringLiteral("route add default via 10.1.0.1"),
                            QStringLiteral("-6 route add default via 2001:db8:1::1")});
        ok = ok
             && inRouter({QStringLiteral("link add wan type veth peer name eth0 netns ") + servers.path(),
                          QStringLiteral("addr add 10.1.0.1/24 dev lan"),
                          QStringLiteral("-6 addr add 2001:db8:1::1/64 dev lan nodad"),
                          QStringLiteral("addr add 10.2.0.1/24 dev wan"),
                          QStringLiteral("-6 addr add 2001:db8:2::1/64 dev wan nodad"),
                          QStringLiteral("link set lan up"), QStringLiteral("link set wan up")});
        bool forwarding = false;
        ok = ok
             && within(router,
                       [&] {
                           forwarding = writeSetting("/proc/sys/net/ipv4/ip_forward", "1")
                                        && writeSetting("/proc/sys/net/ipv6/conf/all/forwarding", "1");
                       })
             && forwarding;
        QStringList serverSteps{QStringLiteral("link set eth0 up"), QStringLiteral("route add default via 10.2.0.1"),
                                QStringLiteral("-6 route add default via 2001:db8:2::1")};
        // An address of each family of its own, whatever the test adds: the routes need them.
        for (const QString &address :
             QStringList{QStringLiteral("10.2.0.2"), QStringLiteral("2001:db8:2::2")} + serverAddresses) {
            serverSteps.insert(serverSteps.size() - 2,
                               address.contains(QLatin1Char(':'))
                                   ? QStringLiteral("-6 addr add %1/64 dev eth0 nodad").arg(address)
                                   : QStringLiteral("addr add %1/24 dev eth0").arg(address));
        }
        ok = ok && inServers(serverSteps);
        if (ok && why.isEmpty())
            return true;
        if (why.isEmpty())
            why = QStringLiteral("cannot set the router's forwarding");
        return false;
    }

    // `ip` commands, one a line, split at blanks, in the given namespace (nullptr: this one).
    bool ipIn(const Namespace *ns, const QStringList &commands)
    {
        bool ok = true;
        const auto run = [&] {
            for (const QString &command : commands) {
                if (!ok)
                    return;
                ok = tool(QStringLiteral("ip"), command.split(QLatin1Char(' '), Qt::SkipEmptyParts), why);
            }
        };
        if (!ns) {
            run();
            return ok;
        }
        return within(*ns, run) && ok;
    }
    bool inClient(const QStringList &commands) { return ipIn(nullptr, commands); }
    bool inRouter(const QStringList &commands) { return ipIn(&router, commands); }
    bool inServers(const QStringList &commands) { return ipIn(&servers, commands); }

    // An nftables rule set, loaded in the given namespace (nullptr: this one). False, with
    // `why` set, when nft is missing or refuses it.
    bool firewall(const Namespace *ns, const QString &ruleset)
    {
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("rules.nft")));
        if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(ruleset.toUtf8()) < 0) {
            why = QStringLiteral("cannot write the rule set");
            return false;
        }
        file.close();
        bool ok = false;
        const auto load = [&] { ok = tool(QStringLiteral("nft"), {QStringLiteral("-f"), file.fileName()}, why); };
        if (!ns) {
            load();
            return ok;
        }
        return within(*ns, load) && ok;
    }
};

// A name server on UDP port 53 of one address: silent (it takes every query and answers
// none, as a dead server behind a working route looks to the C library), or answering
// from its table, A and AAAA records by name. It runs on a thread of its own, so it
// answers while the test's thread blocks in a lookup.
class NameServer final
{
public:
    NameServer() = default;
    NameServer(const NameServer &) = delete;
    NameServer &operator=(const NameServer &) = delete;
    ~NameServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // name (lower case, no trailing dot) -> addresses, IPv4 and IPv6 mixed
    QHash<QByteArray, QStringList> records;
    bool silent = false;

    // Opens the server's socket in the current thread's namespace; use within().
    bool listen(const QString &address)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(53);
        if (::inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr) != 1)
            return false;
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        return m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
    }

    void start()
    {
        m_thread = std::thread([this] { serve(); });
    }

    int queries() const { return m_queries; }

private:
    void serve()
    {
        unsigned char buffer[1500];
        while (!m_stop) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0)
                continue;
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n
                = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n < 12)
                continue;
            ++m_queries;
            if (silent)
                continue;
            const QByteArray reply = answer(QByteArray(reinterpret_cast<const char *>(buffer), int(n)));
            if (!reply.isEmpty())
                ::sendto(m_fd, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr *>(&from),
                         fromLength);
        }
    }

    QByteArray answer(const QByteArray &query) const
    {
        // The question: labels up to the empty one, then type and class.
        QByteArray name;
        int at = 12;
        while (at < query.size() && query[at] != 0) {
            const int length = quint8(query[at]);
            if (length > 63 || at + 1 + length > query.size())
                return {};
            if (!name.isEmpty())
                name += '.';
            name += query.mid(at + 1, length).toLower();
            at += 1 + length;
        }
        if (at + 5 > query.size())
            return {};
        const int type = quint8(query[at + 1]) << 8 | quint8(query[at + 2]);
        const QByteArray question = query.mid(12, at + 5 - 12);

        QByteArray answers;
        int count = 0;
        const QStringList addresses = records.value(name);
        for (const QString &text : addresses) {
            const QHostAddress address(text);
            const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
            if ((type == 1 && !v4) || (type == 28 && v4) || (type != 1 && type != 28))
                continue;
            answers += QByteArray::fromHex("c00c") + QByteArray(1, 0) + char(type) + QByteArray::fromHex("0001")
                       + QByteArray::fromHex("0000003c");
            QByteArray data;
            if (v4) {
                const quint32 value = address.toIPv4Address();
                for (int shift = 24; shift >= 0; shift -= 8)
                    data += char((value >> shift) & 0xFF);
            } else {
                const Q_IPV6ADDR value = address.toIPv6Address();
                data = QByteArray(reinterpret_cast<const char *>(value.c), 16);
            }
            answers += char(0) + QByteArray(1, char(data.size())) + data;
            ++count;
        }
        QByteArray reply = query.left(2);
        // A response, recursion desired and available; no such name when it has no record.
        reply += QByteArray::fromHex("81");
        reply += char(records.contains(name) ? 0x80 : 0x83);
        reply += QByteArray::fromHex("0001") + char(0) + char(count) + QByteArray::fromHex("00000000");
        return reply + question + answers;
    }

    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
};

} // namespace netns

// Outside the namespace: runs the current test function and data row in the child and
// ends the function with its verdict. Inside: does nothing.
#define QM_RUN_IN_NAMESPACE(files) \
    do { \
        if (!netns::inside()) { \
            QByteArray which = QTest::currentTestFunction(); \
            if (QTest::currentDataTag()) \
                which += QByteArray(":") + QTest::currentDataTag(); \
            const netns::Outcome outcome = netns::run(which, files); \
            if (!outcome.madeNamespace) \
                QSKIP("cannot make a network and mount namespace here (needs root or CAP_SYS_ADMIN)"); \
            QVERIFY2(outcome.failures == 0, "the test failed in its namespace: see the output above"); \
            return; \
        } \
    } while (false)
