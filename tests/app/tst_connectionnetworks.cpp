// The connection test on networks as players have them: the real window with the real
// ICMP echo and TCP client, its schedule driven step by step, on a machine (the test's own
// network namespace) that reaches its game server, its public hosts and its name servers
// through a router, each in a namespace of the test's own. Each case builds one condition
// on the way (a broken IPv6 path, a route or firewall rule that refuses sends, a router
// that answers with an ICMP error, a dead or silent name server) and reads the verdicts
// and the result text the player would see.

#include "ConnectionPage.h"
#include "WindowFixture.h"

#include "platform/posix/IcmpEcho.h"
#include "tests/NetNamespace.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

using namespace connection;
using fixture::Prefix;
using fixture::Window;

namespace {

const QString GamePort = QStringLiteral("8078");
const QString GameHost = QStringLiteral("game.quenmar.test");

// Addresses in the servers' namespace.
const QString ServerV4 = QStringLiteral("10.2.0.10");
const QString ServerV6 = QStringLiteral("2001:db8:2::10");
const QString FirstV4 = QStringLiteral("10.2.0.11");
const QString FirstV6 = QStringLiteral("2001:db8:2::11");
const QString SecondV4 = QStringLiteral("10.2.0.12");
const QString SecondV6 = QStringLiteral("2001:db8:2::12");
const QString NobodyV4 = QStringLiteral("10.2.0.20"); // a server address where no game listens
const QString DeadNameServer = QStringLiteral("10.2.0.53");
const QString NameServerV4 = QStringLiteral("10.2.0.54");

// /etc/hosts of the player's machine: the public hosts and the game server with an address
// of each family, as dual-stack hosts are published.
const QByteArray DualStackHosts = "127.0.0.1 localhost\n"
                                  "10.2.0.11 first.public.test\n2001:db8:2::11 first.public.test\n"
                                  "10.2.0.12 second.public.test\n2001:db8:2::12 second.public.test\n"
                                  "10.2.0.10 game.quenmar.test\n2001:db8:2::10 game.quenmar.test\n";
// The same names with their IPv4 addresses alone, for the conditions that concern IPv4.
const QByteArray IPv4Hosts = "127.0.0.1 localhost\n10.2.0.11 first.public.test\n10.2.0.12 second.public.test\n"
                             "10.2.0.10 game.quenmar.test\n";
// Only the names the files must answer: the rest is asked of the name servers.
const QByteArray LocalhostOnly = "127.0.0.1 localhost\n";
const QByteArray NoNameServer = "";

enum class Condition {
    None,
    IPv6DroppedUpstream, // the router forwards no IPv6 at all
    FirstPublicProhibited, // a prohibit route to the first public host on the machine
    PublicHostsFirewalled, // the machine's output chain drops what goes to both public hosts
    ServerBlackholed, // a blackhole route to the game server on the machine
    RouterRejectsEcho, // the router answers echoes to the server with an ICMP error
    UnprivilegedEchoRejected, // the same, seen through an unprivileged ICMP socket
    NoEchoFacility, // neither kind of ICMP socket may be opened
    DeadFirstNameServer, // the first name server is silent, the second answers
    SilentNameServer, // the only name server is silent
};

// Runs the timer handler with the event loop turning in between, as the timer would.
void tickWithEvents(Window &window, int count = 1, int pauseMs = 5)
{
    for (int i = 0; i < count; ++i) {
        window.tick();
        QTest::qWait(pauseMs);
    }
}

} // namespace

Q_DECLARE_METATYPE(Condition)

class TestConnectionNetworks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verdicts_data();
    void verdicts();
    void silentNameServerFreesWindow();
};

void TestConnectionNetworks::verdicts_data()
{
    QTest::addColumn<Condition>("condition");
    QTest::addColumn<QByteArray>("hosts");
    QTest::addColumn<QByteArray>("resolvConf");
    QTest::addColumn<QString>("serverHost");
    QTest::addColumn<QStringList>("verdicts");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("lookupFailureShown");

    const QStringList allPassed{Passed, Passed, Passed, Passed};
    const QByteArray twoNameServers = "nameserver 10.2.0.53\nnameserver 10.2.0.54\n";

    // The game speaks IPv4: so do the echo and the TCP client.
    QTest::newRow("dual stack, IPv6 dropped upstream: every step passes over IPv4")
        << Condition::IPv6DroppedUpstream << DualStackHosts << NoNameServer << GameHost << allPassed << AllWell
        << false;
    QTest::newRow("dual stack, IPv6 working: IPv4 all the same")
        << Condition::None << DualStackHosts << NoNameServer << GameHost << allPassed << AllWell << false;
    QTest::newRow("server with an IPv6 address only: a name that cannot be resolved")
        << Condition::None << QByteArray(DualStackHosts + "2001:db8:2::10 server6.quenmar.test\n") << NoNameServer
        << QStringLiteral("server6.quenmar.test") << QStringList{Passed, Passed, Failed, Failed} << ServerNotFound
        << true;
    QTest::newRow("server given as an IPv6 address: no IPv4 address either")
        << Condition::None << DualStackHosts << NoNameServer << ServerV6 << QStringList{Passed, Passed, Failed, Failed}
        << ServerNotFound << true;
    QTest::newRow("two IPv4 addresses, nobody at the first: the second connects")
        << Condition::None << QByteArray(DualStackHosts + "10.2.0.20 two.quenmar.test\n10.2.0.10 two.quenmar.test\n")
        << NoNameServer << QStringLiteral("two.quenmar.test") << allPassed << AllWell << false;

    // A send the system refuses is an echo without a reply.
    QTest::newRow("prohibit route to the first public host: the second is tried")
        << Condition::FirstPublicProhibited << IPv4Hosts << NoNameServer << GameHost << allPassed << AllWell << false;
    QTest::newRow("output firewall drops both public hosts: no internet")
        << Condition::PublicHostsFirewalled << IPv4Hosts << NoNameServer << GameHost
        << QStringList{Passed, Failed, Passed, Passed} << NoInternet << false;
    QTest::newRow("blackhole route to the server: echo and port fail")
        << Condition::ServerBlackholed << IPv4Hosts << NoNameServer << GameHost
        << QStringList{Passed, Passed, Failed, Failed} << ServerNotFound << false;
    // An ICMP error from a router is no reply, whichever socket kind receives it.
    QTest::newRow("router rejects the server's echo with an ICMP error, raw socket")
        << Condition::RouterRejectsEcho << IPv4Hosts << NoNameServer << GameHost
        << QStringList{Passed, Passed, Failed, Passed} << ServerNotFound << false;
    QTest::newRow("router rejects the server's echo with an ICMP error, unprivileged socket")
        << Condition::UnprivilegedEchoRejected << IPv4Hosts << NoNameServer << GameHost
        << QStringList{Passed, Passed, Failed, Passed} << ServerNotFound << false;
    // Only an echo facility that cannot be opened at all is an error.
    QTest::newRow("no ICMP socket may be opened: every echo row reads error")
        << Condition::NoEchoFacility << IPv4Hosts << NoNameServer << GameHost
        << QStringList{Error, Error, Error, Passed} << Unknown << false;

    // A name server that answers, late, is waited for.
    QTest::newRow("first name server dead, the second answers after the C library's wait")
        << Condition::DeadFirstNameServer << LocalhostOnly << twoNameServers << GameHost << allPassed << AllWell
        << false;
}

namespace {

// Everything a case needs: the network, its servers and the window on a prefix naming
// the game server.
struct Setup
{
    netns::RoutedNetwork network;
    QTcpServer gameV4;
    QTcpServer gameV6;
    netns::NameServer deadNameServer;
    netns::NameServer nameServer;
    Prefix prefix;
    std::unique_ptr<Window> window;
    qm::IcmpEcho echo;

    bool build(Condition condition, const QString &serverHost)
    {
        if (!network.build(
                {ServerV4, ServerV6, FirstV4, FirstV6, SecondV4, SecondV6, NobodyV4, DeadNameServer, NameServerV4}))
            return false;
        bool listening = false;
        bool nameServers = false;
        netns::within(network.servers, [&] {
            listening = gameV4.listen(QHostAddress(ServerV4), GamePort.toUShort())
                        && gameV6.listen(QHostAddress(ServerV6), GamePort.toUShort());
            nameServers = deadNameServer.listen(DeadNameServer) && nameServer.listen(NameServerV4);
        });
        if (!listening || !nameServers) {
            network.why = QStringLiteral("cannot open the game and name servers");
            return false;
        }
        deadNameServer.silent = true;
        nameServer.silent = condition == Condition::SilentNameServer;
        nameServer.records = {{"first.public.test", {FirstV4, FirstV6}},
                              {"second.public.test", {SecondV4, SecondV6}},
                              {"game.quenmar.test", {ServerV4, ServerV6}}};
        deadNameServer.start();
        nameServer.start();

        switch (condition) {
        case Condition::None:
        case Condition::DeadFirstNameServer:
        case Condition::SilentNameServer:
            break;
        case Condition::IPv6DroppedUpstream:
            if (!network.firewall(&network.router, QStringLiteral("table inet upstream {\n"
                                                                  "  chain forward {\n"
                                                                  "    type filter hook forward priority 0;\n"
                                                                  "    meta nfproto ipv6 drop\n"
                                                                  "  }\n"
                                                                  "}\n")))
                return false;
            break;
        case Condition::FirstPublicProhibited:
            if (!network.inClient({QStringLiteral("route add prohibit ") + FirstV4}))
                return false;
            break;
        case Condition::PublicHostsFirewalled:
            if (!network.firewall(nullptr, QStringLiteral("table inet killswitch {\n"
                                                          "  chain output {\n"
                                                          "    type filter hook output priority 0;\n"
                                                          "    ip daddr { %1, %2 } drop\n"
                                                          "  }\n"
                                                          "}\n")
                                               .arg(FirstV4, SecondV4)))
                return false;
            break;
        case Condition::ServerBlackholed:
            if (!network.inClient({QStringLiteral("route add blackhole ") + ServerV4}))
                return false;
            break;
        case Condition::RouterRejectsEcho:
        case Condition::UnprivilegedEchoRejected:
            if (!network.firewall(&network.router,
                                  QStringLiteral("table inet upstream {\n"
                                                 "  chain forward {\n"
                                                 "    type filter hook forward priority 0;\n"
                                                 "    ip daddr %1 icmp type echo-request reject with icmp type "
                                                 "prot-unreachable\n"
                                                 "  }\n"
                                                 "}\n")
                                      .arg(ServerV4)))
                return false;
            if (condition == Condition::UnprivilegedEchoRejected
                && !netns::writeSetting("/proc/sys/net/ipv4/ping_group_range", "0 2147483647")) {
                network.why = QStringLiteral("cannot allow unprivileged ICMP sockets");
                return false;
            }
            break;
        case Condition::NoEchoFacility:
            if (!netns::dropRawSockets()) {
                network.why = QStringLiteral("cannot give up CAP_NET_RAW");
                return false;
            }
            break;
        }

        prefix.makeInstallation(QStringLiteral("drive_c/QuenmarOnline"),
                                "HOST=" + serverHost.toLatin1() + "\nPORT=" + GamePort.toLatin1() + "\n");
        window = std::make_unique<Window>(prefix);
        window->form = std::make_unique<TForm1>(qm::Platform{window->registry, window->files, echo, window->shell,
                                                             window->system, window->publicHosts, nullptr, nullptr});
        window->form->Timer1->stop(); // the test drives the schedule itself
        window->form->show();
        return true;
    }
};

} // namespace

void TestConnectionNetworks::verdicts()
{
    QFETCH(Condition, condition);
    QFETCH(QByteArray, hosts);
    QFETCH(QByteArray, resolvConf);
    QM_RUN_IN_NAMESPACE((
        QList<netns::ReplacedFile>{{"/etc/hosts", hosts}, {"/etc/resolv.conf", resolvConf}, netns::filesAndDnsOnly()}));
    QFETCH(QString, serverHost);
    QFETCH(QStringList, verdicts);
    QFETCH(QString, result);
    QFETCH(bool, lookupFailureShown);

    Setup setup;
    QVERIFY2(setup.build(condition, serverHost), qPrintable(setup.network.why));
    Window &window = *setup.window;
    TForm1 &form = *window.form;
    QCOMPARE(window.publicHosts,
             (QStringList{QStringLiteral("first.public.test"), QStringLiteral("second.public.test")}));
    QCOMPARE(form.Label15->text(), serverHost);

    form.ElPageControl1->setActivePageIndex(1);
    QVERIFY(form.TestRunning);
    // The echo steps, then the connection's 25 ticks at the timer's pace.
    while (form.TestTick <= 8)
        tickWithEvents(window);
    while (form.TestRunning && form.TestTick < 40)
        tickWithEvents(window, 1, 100);
    QVERIFY(!form.TestRunning);
    QCOMPARE(connection::of(form), connection::expected(verdicts, result));

    const bool connected = verdicts.at(3) == Passed;
    QCOMPARE(setup.gameV4.hasPendingConnections() || setup.gameV4.waitForNewConnection(connected ? 5000 : 0),
             connected);
    QVERIFY(!setup.gameV6.hasPendingConnections());
    if (lookupFailureShown) {
        QCOMPARE(window.exceptions.size(), 1);
        QVERIFY2(window.exceptions.first().contains(serverHost), qPrintable(window.exceptions.first()));
    } else {
        QCOMPARE(window.exceptions, QStringList());
    }
    if (condition == Condition::DeadFirstNameServer) {
        QVERIFY(setup.deadNameServer.queries() > 0);
        QVERIFY(setup.nameServer.queries() > 0);
    }
}

// A name server that answers nothing holds the window for the lookup's bound per name,
// and no longer: each echo step then reads failed, and the schedule runs to its end.
void TestConnectionNetworks::silentNameServerFreesWindow()
{
    QM_RUN_IN_NAMESPACE((QList<netns::ReplacedFile>{
        {"/etc/hosts", LocalhostOnly}, {"/etc/resolv.conf", "nameserver 10.2.0.54\n"}, netns::filesAndDnsOnly()}));
    Setup setup;
    QVERIFY2(setup.build(Condition::SilentNameServer, GameHost), qPrintable(setup.network.why));
    Window &window = *setup.window;
    TForm1 &form = *window.form;

    form.ElPageControl1->setActivePageIndex(1);
    QElapsedTimer clock;
    qint64 internetStep = 0;
    qint64 serverStep = 0;
    while (form.TestTick <= 8) {
        const int tick = form.TestTick;
        clock.start();
        tickWithEvents(window);
        if (tick == 2)
            internetStep = clock.elapsed();
        if (tick == 4)
            serverStep = clock.elapsed();
    }
    // Two names in the internet step, one in the server's; the C library alone would wait
    // 10 s for each (two tries of 5 s).
    QVERIFY2(internetStep >= 2 * qm::EchoLookupTimeoutMs - 50, qPrintable(QString::number(internetStep)));
    QVERIFY2(internetStep < 2 * (qm::EchoLookupTimeoutMs + 2000) + 3000, qPrintable(QString::number(internetStep)));
    QVERIFY2(serverStep >= qm::EchoLookupTimeoutMs - 50, qPrintable(QString::number(serverStep)));
    QVERIFY2(serverStep < qm::EchoLookupTimeoutMs + 2000 + 3000, qPrintable(QString::number(serverStep)));

    while (form.TestRunning && form.TestTick < 40)
        tickWithEvents(window, 1, 100);
    QVERIFY(!form.TestRunning);
    // The TCP client's own lookup is still waiting at the closing step.
    QCOMPARE(connection::of(form), connection::expected({Passed, Failed, Failed, Failed}, NoInternet));
    QVERIFY(setup.nameServer.queries() >= 3);
    QCOMPARE(window.exceptions, QStringList());
}

QM_WINDOW_TEST_MAIN(TestConnectionNetworks)
#include "tst_connectionnetworks.moc"
