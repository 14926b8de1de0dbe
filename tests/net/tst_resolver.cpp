#include "platform/Echo.h"
#include "platform/net/Resolver.h"
#include "tests/NetNamespace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <memory>

using namespace qm;

namespace {

// Starts a lookup and waits for its one answer, which never comes inside the call.
void awaitAnswer(const QString &host, ResolveResult &answer)
{
    QObject context;
    int calls = 0;
    resolveAsync(host, &context, [&](const ResolveResult &result) {
        ++calls;
        answer = result;
    });
    QCOMPARE(calls, 0);
    QTRY_COMPARE(calls, 1);
}

QStringList texts(const std::vector<IpAddress> &addresses)
{
    QStringList result;
    for (const IpAddress &address : addresses)
        result << address.toString();
    return result;
}

} // namespace

// Only numeric addresses, "localhost" and names under ".invalid" are used, other names only
// in a network of the test's own: nothing here may ask a name server outside this machine.
class ResolverTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void numericAddress_data();
    void numericAddress();
    void socketAddressCarriesPort_data();
    void socketAddressCarriesPort();
    void blockingLookup_data();
    void blockingLookup();
    void blockingLookupIPv4Only();
    void blockingLookupBounded_data();
    void blockingLookupBounded();
    void secondNameServerAnswersWithinEchoBound();
    void recentAnswerTakenAgain();
    void reservedNames_data();
    void reservedNames();
    void asyncRefusalArrivesLater_data();
    void asyncRefusalArrivesLater();
    void asyncAddress_data();
    void asyncAddress();
    void asyncGivesEveryIPv4Address();
    void asyncResultDroppedWithContext_data();
    void asyncResultDroppedWithContext();
    void cancelledLookupNeverReports();
    void deliveredOnContextThread_data();
    void deliveredOnContextThread();
};

void ResolverTest::numericAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: not a numeric address
    QTest::addColumn<bool>("ipv4");

    QTest::newRow("IPv4") << "127.0.0.1"
                          << "127.0.0.1" << true;
    QTest::newRow("IPv4 with blanks around") << " 127.0.0.2 "
                                             << "127.0.0.2" << true;
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "::1" << false;
    QTest::newRow("IPv6 written long") << "0:0:0:0:0:0:0:1"
                                       << "::1" << false;
    QTest::newRow("IPv4 mapped into IPv6") << "::ffff:127.0.0.1"
                                           << "::ffff:127.0.0.1" << false;
    QTest::newRow("link-local with interface name") << "fe80::1%lo"
                                                    << "fe80::1%lo" << false;
    QTest::newRow("unknown interface") << "fe80::1%nosuchif0"
                                       << "" << false;
    QTest::newRow("empty interface") << "fe80::1%"
                                     << "" << false;
    QTest::newRow("a name is never looked up") << "localhost"
                                               << "" << false;
    QTest::newRow("IPv4 part above 255") << "256.0.0.1"
                                         << "" << false;
    QTest::newRow("IPv4 with five parts") << "1.2.3.4.5"
                                          << "" << false;
    QTest::newRow("two double colons") << "1::2::3"
                                       << "" << false;
    QTest::newRow("empty") << ""
                           << "" << false;
}

void ResolverTest::numericAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, ipv4);

    const auto address = IpAddress::fromString(text);
    if (expected.isEmpty()) {
        QVERIFY(!address);
        return;
    }
    QVERIFY(address);
    QCOMPARE(address->toString(), expected);
    QCOMPARE(address->isIPv4(), ipv4);
    QCOMPARE(address->isIPv6(), !ipv4);
}

void ResolverTest::socketAddressCarriesPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");

    QTest::newRow("IPv4, the game's default port") << "127.0.0.1" << 8078;
    QTest::newRow("IPv4, port with both bytes set") << "127.0.0.3" << 0x1234;
    QTest::newRow("IPv6, highest port") << "::1" << 65535;
    QTest::newRow("IPv6 link-local keeps its interface") << "fe80::1%lo" << 1;
}

void ResolverTest::socketAddressCarriesPort()
{
    QFETCH(QString, text);
    QFETCH(int, port);

    const auto address = IpAddress::fromString(text);
    QVERIFY(address);
    sockaddr_storage storage{};
    const socklen_t length = address->toSocketAddress(quint16(port), storage);
    if (address->isIPv4()) {
        QCOMPARE(length, socklen_t(sizeof(sockaddr_in)));
        const auto *in4 = reinterpret_cast<const sockaddr_in *>(&storage);
        QCOMPARE(in4->sin_family, sa_family_t(AF_INET));
        QCOMPARE(ntohs(in4->sin_port), quint16(port));
    } else {
        QCOMPARE(length, socklen_t(sizeof(sockaddr_in6)));
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
        QCOMPARE(in6->sin6_family, sa_family_t(AF_INET6));
        QCOMPARE(ntohs(in6->sin6_port), quint16(port));
        if (text.contains(QLatin1Char('%')))
            QCOMPARE(in6->sin6_scope_id, ::if_nametoindex("lo"));
    }

    // Back from what the socket calls hand out: the same address, the port left out.
    const auto back = IpAddress::fromSocketAddress(reinterpret_cast<const sockaddr *>(&storage), length);
    QVERIFY(back);
    QCOMPARE(back->toString(), address->toString());
    sockaddr_storage again{};
    back->toSocketAddress(0, again);
    QCOMPARE(ntohs(reinterpret_cast<const sockaddr_in *>(&again)->sin_port), quint16(0));
}

void ResolverTest::blockingLookup_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected"); // empty: no address

    QTest::newRow("loopback address") << "127.0.0.1"
                                      << "127.0.0.1";
    QTest::newRow("second loopback address") << "127.0.0.2"
                                             << "127.0.0.2";
    QTest::newRow("localhost") << "localhost"
                               << "127.0.0.1";
    QTest::newRow("IPv6 literal has no IPv4 address") << "::1"
                                                      << "";
    QTest::newRow("IPv6 literal written long") << "0:0:0:0:0:0:0:1"
                                               << "";
    QTest::newRow("IPv4 mapped into IPv6 is written as IPv6") << "::ffff:127.0.0.1"
                                                              << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("under .invalid") << "server.invalid"
                                    << "";
    QTest::newRow("under .invalid, upper case") << "Quenmar.INVALID"
                                                << "";
    QTest::newRow("the name invalid itself") << "invalid"
                                             << "";
}

void ResolverTest::blockingLookup()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);

    const auto address = resolveIPv4(host, 2000);
    if (expected.isEmpty()) {
        QVERIFY(!address);
    } else {
        QVERIFY(address);
        QCOMPARE(address->toString(), expected);
    }
}

// A name with addresses of both families, or IPv6 alone, as the files give them: only its
// IPv4 addresses count, the first of them for the echo.
void ResolverTest::blockingLookupIPv4Only()
{
    QM_RUN_IN_NAMESPACE(
        (QList<netns::ReplacedFile>{{"/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n2001:db8::7 game.quenmar.test\n"
                                                   "127.0.0.7 game.quenmar.test\n2001:db8::6 server6.quenmar.test\n"},
                                    netns::filesAndDnsOnly()}));

    const auto localhost = resolveIPv4(QStringLiteral("localhost"), 2000);
    QVERIFY(localhost);
    QCOMPARE(localhost->toString(), QStringLiteral("127.0.0.1"));
    const auto game = resolveIPv4(QStringLiteral("game.quenmar.test"), 2000);
    QVERIFY(game);
    QCOMPARE(game->toString(), QStringLiteral("127.0.0.7"));
    QVERIFY(!resolveIPv4(QStringLiteral("server6.quenmar.test"), 2000));
}

void ResolverTest::blockingLookupBounded_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("300 ms") << 300;
    QTest::newRow("no time at all") << 0;
}

// A name server that never answers is waited for no longer than the caller allows. It
// runs on loopback in a network of the test's own: the queries go nowhere else.
void ResolverTest::blockingLookupBounded()
{
    QM_RUN_IN_NAMESPACE(
        (QList<netns::ReplacedFile>{{"/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"},
                                    {"/etc/hosts", "127.0.0.1 localhost\n"},
                                    netns::filesAndDnsOnly()}));
    QFETCH(int, timeoutMs);

    // Takes the queries and drops them.
    netns::NameServer silentServer;
    silentServer.silent = true;
    QVERIFY(silentServer.listen(QStringLiteral("127.0.0.1")));
    silentServer.start();

    QElapsedTimer clock;
    clock.start();
    const auto address = resolveIPv4(QStringLiteral("server.quenmar.test"), timeoutMs);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(!address);
    QVERIFY2(elapsed >= timeoutMs - 20 && elapsed < timeoutMs + 2000, qPrintable(QString::number(elapsed)));

    // Names the files answer still resolve at once, beside the lookup still waiting.
    const auto local = resolveIPv4(QStringLiteral("localhost"), 2000);
    QVERIFY(local);
    QCOMPARE(local->toString(), QStringLiteral("127.0.0.1"));
}

// Where the first name server of the list is dead, the C library asks the second one only
// after its 5 s: the echo's lookup bound waits for that answer. Both name servers run in
// the test's own network, the dead one taking queries and answering none.
void ResolverTest::secondNameServerAnswersWithinEchoBound()
{
    QM_RUN_IN_NAMESPACE(
        (QList<netns::ReplacedFile>{{"/etc/resolv.conf", "nameserver 127.0.0.53\nnameserver 127.0.0.54\n"},
                                    {"/etc/hosts", "127.0.0.1 localhost\n"},
                                    netns::filesAndDnsOnly()}));

    netns::NameServer dead;
    dead.silent = true;
    netns::NameServer second;
    second.records.insert("server.quenmar.test", {QStringLiteral("2001:db8::7"), QStringLiteral("10.2.0.7")});
    QVERIFY(dead.listen(QStringLiteral("127.0.0.53")));
    QVERIFY(second.listen(QStringLiteral("127.0.0.54")));
    dead.start();
    second.start();

    QElapsedTimer clock;
    clock.start();
    const auto address = resolveIPv4(QStringLiteral("server.quenmar.test"), qm::EchoLookupTimeoutMs);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(address, qPrintable(QString::number(elapsed)));
    QCOMPARE(address->toString(), QStringLiteral("10.2.0.7"));
    QVERIFY2(elapsed >= 4500, qPrintable(QString::number(elapsed))); // the dead one was asked first
    QVERIFY(dead.queries() > 0);
    QVERIFY(second.queries() > 0);
}

// A name answered a moment ago is not asked again: the TCP client's lookup of the game
// server, under a second after the echo's, takes the echo's answer instead of waiting
// for a dead name server once more. A name that did not resolve is asked again.
void ResolverTest::recentAnswerTakenAgain()
{
    QM_RUN_IN_NAMESPACE((QList<netns::ReplacedFile>{{"/etc/resolv.conf", "nameserver 127.0.0.54\n"},
                                                    {"/etc/hosts", "127.0.0.1 localhost\n"},
                                                    netns::filesAndDnsOnly()}));

    netns::NameServer server;
    server.records.insert("server.quenmar.test", {QStringLiteral("10.2.0.7"), QStringLiteral("10.2.0.8")});
    QVERIFY(server.listen(QStringLiteral("127.0.0.54")));
    server.start();

    const auto echoAnswer = resolveIPv4(QStringLiteral("server.quenmar.test"), qm::EchoLookupTimeoutMs);
    QVERIFY(echoAnswer);
    QCOMPARE(echoAnswer->toString(), QStringLiteral("10.2.0.7"));
    const int asked = server.queries();
    QVERIFY(asked > 0);

    ResolveResult last;
    awaitAnswer(QStringLiteral("Server.Quenmar.Test"), last);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(texts(last.addresses), (QStringList{QStringLiteral("10.2.0.7"), QStringLiteral("10.2.0.8")}));
    QCOMPARE(server.queries(), asked);

    QVERIFY(!resolveIPv4(QStringLiteral("nowhere.quenmar.test"), qm::EchoLookupTimeoutMs));
    const int askedForNothing = server.queries();
    awaitAnswer(QStringLiteral("nowhere.quenmar.test"), last);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(last.addresses.empty());
    QVERIFY(server.queries() > askedForNothing);
}

void ResolverTest::reservedNames_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("reserved");

    QTest::newRow("invalid") << "invalid" << true;
    QTest::newRow("INVALID") << "INVALID" << true;
    QTest::newRow("name.invalid") << "name.invalid" << true;
    QTest::newRow("deep.name.Invalid") << "deep.name.Invalid" << true;
    QTest::newRow("trailing dot") << "name.invalid." << true;
    QTest::newRow("invalid as a label inside") << "invalid.example.org" << false;
    QTest::newRow("suffix without dot") << "notinvalid" << false;
    QTest::newRow("localhost") << "localhost" << false;
}

void ResolverTest::reservedNames()
{
    QFETCH(QString, host);
    QFETCH(bool, reserved);
    QCOMPARE(isReservedInvalidName(host), reserved);
}

void ResolverTest::asyncRefusalArrivesLater_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("under .invalid") << "name.invalid";
    QTest::newRow("the name invalid") << "Invalid";
    QTest::newRow("empty") << "";
    // The game connects over IPv4 only.
    QTest::newRow("IPv6 literal") << "::1";
}

void ResolverTest::asyncRefusalArrivesLater()
{
    QFETCH(QString, host);

    ResolveResult last;
    awaitAnswer(host, last);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(last.addresses.empty());
    QVERIFY(!last.error.isEmpty());
}

void ResolverTest::asyncAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");

    QTest::newRow("IPv4 literal") << "127.0.0.1"
                                  << "127.0.0.1";
    QTest::newRow("localhost") << "localhost"
                               << "127.0.0.1";
}

void ResolverTest::asyncAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);

    ResolveResult last;
    awaitAnswer(host, last);
    if (QTest::currentTestFailed())
        return;
    const QStringList addresses = texts(last.addresses);
    QVERIFY2(addresses.contains(expected), qPrintable(addresses.join(QLatin1Char(' '))));
    QVERIFY(last.error.isEmpty());
}

// A name with addresses of both families gives its IPv4 ones, in the order the files list
// them, one entry each; a name with IPv6 addresses only gives none.
void ResolverTest::asyncGivesEveryIPv4Address()
{
    QM_RUN_IN_NAMESPACE((QList<netns::ReplacedFile>{
        {"/etc/hosts",
         "127.0.0.1 localhost\n::1 localhost\n127.0.0.7 game.quenmar.test\n"
         "2001:db8::7 game.quenmar.test\n127.0.0.8 game.quenmar.test\n2001:db8::6 server6.quenmar.test\n"},
        netns::filesAndDnsOnly()}));

    ResolveResult last;
    awaitAnswer(QStringLiteral("localhost"), last);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(texts(last.addresses), QStringList{QStringLiteral("127.0.0.1")});
    awaitAnswer(QStringLiteral("game.quenmar.test"), last);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(texts(last.addresses), (QStringList{QStringLiteral("127.0.0.7"), QStringLiteral("127.0.0.8")}));
    awaitAnswer(QStringLiteral("server6.quenmar.test"), last);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(last.addresses.empty());
    QVERIFY(!last.error.isEmpty());
}

void ResolverTest::asyncResultDroppedWithContext_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("refused name") << "name.invalid";
    QTest::newRow("numeric address") << "127.0.0.1";
    QTest::newRow("name looked up") << "localhost";
}

void ResolverTest::asyncResultDroppedWithContext()
{
    QFETCH(QString, host);
    int calls = 0;
    auto context = std::make_unique<QObject>();
    resolveAsync(host, context.get(), [&](const ResolveResult &) { ++calls; });
    context.reset();
    QTest::qWait(300);
    QCOMPARE(calls, 0);
}

// Cancelling drops the answer even when it is already on its way; other lookups go on.
// Names not asked before in the process, so that both go to the files.
void ResolverTest::cancelledLookupNeverReports()
{
    QM_RUN_IN_NAMESPACE((QList<netns::ReplacedFile>{
        {"/etc/hosts", "127.0.0.1 localhost\n127.0.0.7 one.quenmar.test\n127.0.0.8 two.quenmar.test\n"},
        netns::filesAndDnsOnly()}));
    QObject context;
    int cancelledCalls = 0;
    int otherCalls = 0;
    const int cancelled = resolveAsync("one.quenmar.test", &context, [&](const ResolveResult &) { ++cancelledCalls; });
    const int other = resolveAsync("two.quenmar.test", &context, [&](const ResolveResult &) { ++otherCalls; });
    QVERIFY(cancelled >= 0);
    QVERIFY(other >= 0);
    QVERIFY(other != cancelled);
    QThread::msleep(100); // the answer is on its way, not yet handled
    cancelResolve(cancelled);
    QTRY_COMPARE(otherCalls, 1);
    QTest::qWait(200);
    QCOMPARE(cancelledCalls, 0);
}

void ResolverTest::deliveredOnContextThread_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("refused name") << "name.invalid";
    QTest::newRow("numeric address") << "127.0.0.1";
    QTest::newRow("name looked up") << "localhost";
}

// The answer runs where the context lives, not where the lookup was started or ran.
void ResolverTest::deliveredOnContextThread()
{
    QFETCH(QString, host);

    QThread thread;
    thread.start();
    auto *context = new QObject;
    context->moveToThread(&thread);

    std::atomic<QThread *> ranOn{nullptr};
    std::atomic<int> calls{0};
    resolveAsync(host, context, [&](const ResolveResult &) {
        ranOn = QThread::currentThread();
        ++calls;
    });
    QTRY_COMPARE(calls.load(), 1);
    QCOMPARE(ranOn.load(), &thread);

    QObject::connect(context, &QObject::destroyed, &thread, &QThread::quit, Qt::DirectConnection);
    context->deleteLater();
    QVERIFY(thread.wait(10000));
    QCOMPARE(calls.load(), 1);
}

QTEST_GUILESS_MAIN(ResolverTest)
#include "tst_resolver.moc"
