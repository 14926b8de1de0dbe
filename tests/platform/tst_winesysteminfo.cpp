/*
 * Checks two values the Wine layer reports to Windows programs: the computer name made from a host
 * name, and the volume serial for a drive root inside a prefix. The name rows are plain string
 * cases passed to the static conversion. The live name can't be fixed in advance, so it is only
 * checked against the rules a Windows name keeps. The serial rows build a throwaway prefix with
 * PrefixFixture, may write the serial file under drive_c, and then ask for the serial of a root
 * string.
 */
#include "platform/wine/WineSystemInfo.h"

#include "PrefixFixture.h"

#include <QtTest>

using qm::WinePrefix;
using qm::WineSystemInfo;

class TestWineSystemInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void computerNameFor_data();
    void computerNameFor();
    void computerName();
    void volumeSerial_data();
    void volumeSerial();
};

void TestWineSystemInfo::computerNameFor_data()
{
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("expected");

    // The rows fix the order of steps: cut at the first dot, upper-case, turn characters outside
    // the allowed set into '_', then cut to fifteen. "averyveryverylongname.example" first loses
    // ".example", then keeps fifteen of its 21 letters.
    QTest::newRow("short name") << "vm"
                                << "VM";
    QTest::newRow("domain dropped") << "my.host.example"
                                    << "MY";
    QTest::newRow("fifteen characters kept") << "abcdefghijklmno"
                                             << "ABCDEFGHIJKLMNO";
    QTest::newRow("long name cut to fifteen") << "quenmar-player-workstation"
                                              << "QUENMAR-PLAYER-";
    QTest::newRow("cut before the dot counts") << "averyveryverylongname.example"
                                               << "AVERYVERYVERYLO";
    // The input has seventeen allowed characters, so the cut to fifteen alone removes its last
    // two, "}`".
    QTest::newRow("digits and allowed signs kept") << "a1!@#$%^&')(-_{}`"
                                                   << "A1!@#$%^&')(-_{";
    QTest::newRow("allowed signs, short") << "x!@#$%^&')(-_{}`"
                                          << "X!@#$%^&')(-_{}";
    QTest::newRow("odd characters replaced") << "my host+name~"
                                             << "MY_HOST_NAME_";
    // é is one QChar outside ASCII, so it becomes a single '_' and the name stays four characters
    // long.
    QTest::newRow("letters beyond ASCII replaced") << QString::fromUtf8("caf\xc3\xa9") << "CAF_";
    QTest::newRow("upper case kept") << "GameBox"
                                     << "GAMEBOX";
    // A leading dot leaves nothing before the cut, so the expected result is the empty string.
    QTest::newRow("leading dot") << ".hidden"
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestWineSystemInfo::computerNameFor()
{
    QFETCH(QString, hostName);
    QFETCH(QString, expected);
    QCOMPARE(WineSystemInfo::computerNameFor(hostName), expected);
}

void TestWineSystemInfo::computerName()
{
    // Whatever this machine is called, the name is one a Windows program accepts.
    const QString name = WineSystemInfo(WinePrefix(QStringLiteral("/nonexistent"))).computerName();
    QVERIFY(!name.isEmpty());
    QVERIFY(name.size() <= 15);
    // The hyphen is escaped so the class reads it as a literal and not as a range; QVERIFY2 prints
    // the name that failed.
    static const QRegularExpression allowed(QStringLiteral("^[A-Z0-9!@#$%^&')(\\-_{}`]+$"));
    QVERIFY2(allowed.match(name).hasMatch(), qPrintable(name));
}

void TestWineSystemInfo::volumeSerial_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QByteArray>("serialFile");
    QTest::addColumn<bool>("known");
    QTest::addColumn<uint>("expected");

    // Without a serial file, C: still reports a known serial (the value in this row), while other
    // drives have none.
    QTest::newRow("no serial file") << "c:\\" << false << QByteArray() << true << 0x43000000u;
    QTest::newRow("serial file") << "c:\\" << true << QByteArray("1a2b3c4d") << true << 0x1a2b3c4du;
    QTest::newRow("serial file with a line end") << "C:\\" << true << QByteArray("1A2B3C4D\n") << true << 0x1a2b3c4du;
    QTest::newRow("drive without backslash") << "c:" << true << QByteArray("ff") << true << 0xffu;
    QTest::newRow("path below the root") << "c:\\Program Files\\" << true << QByteArray("1234") << true << 0x1234u;
    // Leading blanks and a 0x prefix are skipped, and the hex digits end at the first non-hex
    // byte, so "  0x00c0ffee junk" gives 0xc0ffee.
    QTest::newRow("with 0x and blanks") << "c:\\" << true << QByteArray("  0x00c0ffee junk") << true << 0xc0ffeeu;
    // A file without hex digits still makes the serial known, as zero.
    QTest::newRow("no number") << "c:\\" << true << QByteArray("serial") << true << 0u;
    QTest::newRow("empty file") << "c:\\" << true << QByteArray() << true << 0u;
    QTest::newRow("missing drive") << "d:\\" << false << QByteArray() << false << 0u;
    // The serial file belongs to C: only: a Q: root stays unknown even when the file exists.
    QTest::newRow("missing drive, serial file on C:") << "q:\\" << true << QByteArray("1a2b3c4d") << false << 0u;
    QTest::newRow("not a drive") << "\\" << false << QByteArray() << false << 0u;
}

void TestWineSystemInfo::volumeSerial()
{
    QFETCH(QString, root);
    QFETCH(bool, withFile);
    QFETCH(QByteArray, serialFile);
    QFETCH(bool, known);
    QFETCH(uint, expected);

    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    // The file is written before volumeSerial is called, so the read can find it.
    if (withFile)
        QVERIFY(prefix.makeFile("drive_c/.windows-serial", serialFile));
    const std::optional<std::uint32_t> serial = WineSystemInfo(WinePrefix(prefix.dir())).volumeSerial(root);
    QCOMPARE(serial.has_value(), known);
    if (known)
        QCOMPARE(*serial, std::uint32_t(expected));
}

QTEST_GUILESS_MAIN(TestWineSystemInfo)
#include "tst_winesysteminfo.moc"
