/*
 * Checks the reading of a prefix's user.reg hive in two ways: through WineRegistry, which opens
 * keys by path and reads their values, and through parseUserReg, which turns hive text into a list
 * of keys with their values. Most tests write a hive into a fresh PrefixFixture, build a
 * WineRegistry on it and check values, subkey names or the absence of keys. Parser tests feed text
 * straight to parseUserReg and compare its result, or a one-line-per-item description of it.
 * Damaged hives are expected to keep every line that can be read, and only the first line decides
 * whether the text is a hive. Very large inputs check that reading finishes within the test's time
 * limit.
 */
#include "platform/wine/UserRegParser.h"
#include "platform/wine/WineRegistry.h"

#include "PrefixFixture.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

using qm::RegistryError;
using qm::RegistryValue;
using qm::WinePrefix;
using qm::WineRegistry;

// Registers the enum with Qt's meta-type system, which addColumn and QFETCH need for a column of
// this type.
Q_DECLARE_METATYPE(RegistryValue::Type)

namespace {

// A minimal start for hand-written hives: the exact version line, then lines the reader passes
// over without making keys, as parseValues' single expected key shows.
const QByteArray header
    = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n";

// Reads the sample hive from the test data folder. An empty array on failure makes initTestCase
// fail, so later rows never compare against nothing.
QByteArray realHive()
{
    QFile file(QStringLiteral(QM_TEST_DATA "/user.reg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate drops whatever the file held before, and the write counts only when every byte went
// out.
bool writeHive(const PrefixFixture &prefix, const QByteArray &text)
{
    QFile file(prefix.dir() + "/user.reg");
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

// QtTest runs each private slot as a test function; a slot ending in _data supplies the rows for
// the slot of the same name.
class TestWineRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readString_data();
    void readString();
    void gameKeyPaths_data();
    void gameKeyPaths();
    void subkeys_data();
    void subkeys();
    void missingKeys_data();
    void missingKeys();
    void neverWrites();
    void readsAfreshForEveryKey();
    void unreadableHives_data();
    void unreadableHives();
    void damagedHivesKeepTheRest_data();
    void damagedHivesKeepTheRest();
    void damagedLineKeepsTheKeysAfterIt_data();
    void damagedLineKeepsTheKeysAfterIt();
    void parseValues_data();
    void parseValues();
    void readDamagedText_data();
    void readDamagedText();
    void malformedValueReplacesEarlierOne();
    void sameKeyTwice();
    void textEndsAtNul();
    void survivesDamage();
    void linearOnHugeInput_data();
    void linearOnHugeInput();

private:
    PrefixFixture m_prefix;
};

void TestWineRegistry::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    // Many rows are built by editing the sample, so the sample must be present.
    QVERIFY(!realHive().isEmpty());
}

void TestWineRegistry::readString_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error"); // empty when the value reads as text

    QTest::newRow("plain text") << "Directory"
                                << "C:\\Program Files\\QuenmarOnline"
                                << "";
    QTest::newRow("name in another case") << "DIRECTORY"
                                          << "C:\\Program Files\\QuenmarOnline"
                                          << "";
    QTest::newRow("text with a blank") << "Version"
                                       << "7.4 beta"
                                       << "";
    // Expandable text is returned as stored: the %...% variable is not expanded and the quotes
    // inside it are kept.
    QTest::newRow("expandable text as stored") << "LastServer"
                                               << "%USERPROFILE%\\q \"quoted\""
                                               << "";
    // A value that is not in the key reads as an empty string, not as an error.
    QTest::newRow("missing value") << "Language"
                                   << ""
                                   << "";
    // The empty name stands for the key's default value.
    QTest::newRow("default value, not set") << ""
                                            << ""
                                            << "";
    // Values of any non-text type raise RegistryError, and its message quotes the name as the
    // caller passed it, so the lower-case row's message says 'launches'.
    QTest::newRow("number") << "Launches"
                            << ""
                            << "Invalid data type for 'Launches'";
    QTest::newRow("number named in another case") << "launches"
                                                  << ""
                                                  << "Invalid data type for 'launches'";
    QTest::newRow("list of texts") << "Servers"
                                   << ""
                                   << "Invalid data type for 'Servers'";
    QTest::newRow("bytes") << "Blob"
                           << ""
                           << "Invalid data type for 'Blob'";
}

void TestWineRegistry::readString()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QFETCH(QString, error);

    WineRegistry registry{WinePrefix(m_prefix.dir())};
    // openKey hands back an owning pointer that is null when the key is not in the hive.
    const std::unique_ptr<qm::RegistryKey> key = registry.openKey("\\Software\\QuenmarOnline");
    QVERIFY(key);
    // If readString returns, the row must expect no error; if it throws, the message must match. A
    // row that expects an error therefore fails when none is raised.
    try {
        const QString value = key->readString(name);
        QVERIFY2(error.isEmpty(), "no error raised");
        QCOMPARE(value, expected);
    } catch (const RegistryError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void TestWineRegistry::gameKeyPaths_data()
{
    QTest::addColumn<QString>("path");

    // Leading, doubled and trailing backslashes are passed over and components match without
    // regard to case; every row opens the same key.
    QTest::newRow("leading backslash") << "\\Software\\QuenmarOnline";
    QTest::newRow("no leading backslash") << "Software\\QuenmarOnline";
    QTest::newRow("another case") << "SOFTWARE\\quenmaronline";
    QTest::newRow("doubled and trailing backslashes") << "\\\\Software\\\\QuenmarOnline\\";
}

void TestWineRegistry::gameKeyPaths()
{
    QFETCH(QString, path);
    WineRegistry registry{WinePrefix(m_prefix.dir())};
    const std::unique_ptr<qm::RegistryKey> key = registry.openKey(path);
    QVERIFY(key);
    // Each spelling must reach the same key, which its Version value shows.
    QCOMPARE(key->readString("Version"), "7.4 beta");
}

void TestWineRegistry::subkeys_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("the game's accounts") << "\\Software\\QuenmarOnline"
                                         << QStringList{"alice", "Bob the Brave", QString::fromUtf8("Zo\xc3\xab")};
    QTest::newRow("key with values and a subkey") << "Software\\QuenmarOnline\\ALICE" << QStringList{"characters"};
    QTest::newRow("key with no subkeys") << "Software\\QuenmarOnline\\Bob the Brave" << QStringList();
    // Software has no key line of its own; it exists because deeper keys name it, and its subkeys
    // come from their paths.
    QTest::newRow("key with no line of its own") << "Software" << QStringList{"Microsoft", "QuenmarOnline", "Wine"};
    // A name with characters that take surrogate pairs in a QString must come back whole.
    QTest::newRow("surrogate pairs in a name")
        << "Control Panel\\International"
        << QStringList{"Geo", QString::fromUtf8("\xf0\x9f\x8c\x8e\xf0\x9f\x8c\x8f\xf0\x9f\x8c\x8d")};
    // A lone backslash opens the hive's root.
    QTest::newRow("root of the hive") << "\\"
                                      << QStringList{"AppEvents",       "Control Panel", "Environment",
                                                     "Keyboard Layout", "Software",      "Volatile Environment"};
}

void TestWineRegistry::subkeys()
{
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    WineRegistry registry{WinePrefix(m_prefix.dir())};
    const std::unique_ptr<qm::RegistryKey> key = registry.openKey(path);
    QVERIFY(key);
    QCOMPARE(key->subkeyNames(), expected);
}

void TestWineRegistry::missingKeys_data()
{
    QTest::addColumn<QString>("path");

    // Key names match whole components only: a name that is only the start of a key, or that
    // extends a key, does not open it.
    QTest::newRow("missing key") << "Software\\Nobody";
    QTest::newRow("name that only begins like a key") << "Software\\Quenmar";
    QTest::newRow("name that continues a key") << "Software\\QuenmarOnlineX";
    QTest::newRow("below a missing key") << "Software\\Nobody\\QuenmarOnline";
    // Value names are not keys.
    QTest::newRow("value name taken for a key") << "Software\\QuenmarOnline\\Version";
}

void TestWineRegistry::missingKeys()
{
    QFETCH(QString, path);
    WineRegistry registry{WinePrefix(m_prefix.dir())};
    QVERIFY(!registry.openKey(path));
}

void TestWineRegistry::neverWrites()
{
    // A fresh prefix for this test keeps any change to its files away from the shared m_prefix.
    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    WineRegistry registry{WinePrefix(prefix.dir())};
    QVERIFY(!registry.openKey("Software\\Nobody"));
    QVERIFY(registry.openKey("Software\\QuenmarOnline"));
    // After a failed and a successful open, the file on disk still equals the sample byte for
    // byte, and opening the missing key again still fails, so nothing was added.
    QFile file(prefix.dir() + "/user.reg");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), realHive());
    QVERIFY(!registry.openKey("Software\\Nobody"));
}

void TestWineRegistry::readsAfreshForEveryKey()
{
    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    WineRegistry registry{WinePrefix(prefix.dir())};
    const std::unique_ptr<qm::RegistryKey> before = registry.openKey("Software\\QuenmarOnline");
    QVERIFY(before);

    // The second openKey reads the changed file. The key opened before the change keeps the values
    // it was read with.
    QByteArray changed = realHive();
    changed.replace("\"Version\"=\"7.4 beta\"", "\"Version\"=\"7.5\"");
    QVERIFY(writeHive(prefix, changed));
    const std::unique_ptr<qm::RegistryKey> after = registry.openKey("Software\\QuenmarOnline");
    QVERIFY(after);
    QCOMPARE(after->readString("Version"), "7.5");
    QCOMPARE(before->readString("Version"), "7.4 beta");

    // With the file gone, openKey fails instead of falling back on anything from earlier reads.
    QVERIFY(QFile::remove(prefix.dir() + "/user.reg"));
    QVERIFY(!registry.openKey("Software\\QuenmarOnline"));
}

void TestWineRegistry::unreadableHives_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("asFolder");

    const QByteArray real = realHive();
    // A null array means no file is written at all, while QByteArray("") below is not null and
    // writes an empty file.
    QTest::newRow("missing file") << QByteArray() << false;
    QTest::newRow("folder in its place") << QByteArray() << true;
    QTest::newRow("empty file") << QByteArray("") << false;
    // The version line must match exactly: another version, another case or a trailing blank each
    // make the whole file unreadable.
    QTest::newRow("older version line") << QByteArray(real).replace("WINE REGISTRY Version 2",
                                                                    "WINE REGISTRY Version 1")
                                        << false;
    QTest::newRow("version line in another case")
        << QByteArray(real).replace("WINE REGISTRY Version 2", "Wine Registry Version 2") << false;
    QTest::newRow("version line with a trailing blank")
        << QByteArray(real).replace("WINE REGISTRY Version 2", "WINE REGISTRY Version 2 ") << false;
    QTest::newRow("regedit export") << QByteArray("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\QuenmarOnline]\n")
                                    << false;
    // Binary bytes in front of the sample push the version line off the first line.
    QTest::newRow("binary") << QByteArray("\x7f"
                                          "ELF\x02\x01\x01\0\0",
                                          9)
                                   + real
                            << false;
    // The explicit length keeps the NUL bytes in the array; this two-byte text never begins with
    // the version line.
    QTest::newRow("UTF-16 text") << QByteArray("\xff\xfeW\0I\0N\0E\0", 10) << false;
    QTest::newRow("NUL byte inside the version line")
        << QByteArray(real).replace("REGISTRY", QByteArray("REGIS\0TRY", 9)) << false;
}

void TestWineRegistry::unreadableHives()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, asFolder);

    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    // The fixture's own user.reg is removed first, so the missing-file row really has none.
    QVERIFY(QFile::remove(prefix.dir() + "/user.reg"));
    if (asFolder)
        QVERIFY(prefix.makeFolder("user.reg"));
    else if (!text.isNull())
        QVERIFY(writeHive(prefix, text));
    WineRegistry registry{WinePrefix(prefix.dir())};
    QVERIFY(!registry.openKey("Software\\QuenmarOnline"));
    // Not even a top-level key opens from an unreadable hive.
    QVERIFY(!registry.openKey("Software"));
}

// A hive that is damaged after its version line is read as wineserver loads it: the lines
// that cannot be read are skipped, the rest is kept. (These hives used to count as missing
// as a whole.)
void TestWineRegistry::damagedHivesKeepTheRest_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("version"); // "Version" of the game's key
    QTest::addColumn<QString>("error"); // what reading "Directory" raises, if anything

    const QByteArray real = realHive();
    // Keeps the sample up to the start of the marker plus extra bytes; with extra 0 the marker
    // itself is dropped.
    const auto cutAt
        = [&](const QByteArray &marker, qsizetype extra) { return real.left(real.indexOf(marker) + extra); };
    const QString noText = QStringLiteral("Invalid data type for 'Directory'");
    // The marker is 15 bytes, so 16 keeps one byte past "C:" and leaves the text value open. The
    // value then stands without data, and everything after it is lost, so Version reads empty.
    QTest::newRow("cut inside the game's text: the value stands without data")
        << cutAt("\"Directory\"=\"C:", 16) << "" << noText;
    // The appended byte list ends its line with a continuation mark and nothing follows it. The
    // rows expect the later values to be gone, so Version and Directory both read as empty text
    // without an error.
    QTest::newRow("cut after a continued line: the values after it are gone")
        << cutAt("\"Blob\"=hex:", 0) + "\"Blob\"=hex:00,ff,\\\n"
        << ""
        << "";
    QTest::newRow("binary junk appended") << real
                                                 + QByteArray("\x7f"
                                                              "ELF\x02\x01\x01\0\0",
                                                              9)
                                          << "7.4 beta"
                                          << "";
    QTest::newRow("a line of junk in Wine's own key")
        << QByteArray(real).replace("[Software\\\\Wine\\\\AppDefaults] 1796986371\n",
                                    "[Software\\\\Wine\\\\AppDefaults] 1796986371\nthis is no line of a hive\n")
        << "7.4 beta"
        << "";
    QTest::newRow("a broken value in Wine's own key") << QByteArray(real).replace(
        "[Software\\\\Wine\\\\Debug] 1796986376\n", "[Software\\\\Wine\\\\Debug] 1796986376\n\"Broken\"=hex:zz\n")
                                                      << "7.4 beta"
                                                      << "";
    // The junk looks like a Directory value but has no quotes, so it is skipped and the real
    // Directory is kept.
    QTest::newRow("a line of junk among the game's values")
        << QByteArray(real).replace("\"Version\"=", "Directory=D:\\Elsewhere\n\"Version\"=") << "7.4 beta"
        << "";
    // The length of 24 keeps the NUL inside the inserted line.
    QTest::newRow("a NUL byte inside another value")
        << QByteArray(real).replace("\"Version\"=", QByteArray("\"Other\"=\"a\0b\"\n\"Version\"=", 24)) << "7.4 beta"
        << "";
    // A value with an unknown kind of data still exists, so reading it raises the type error
    // instead of returning empty text.
    QTest::newRow("the game's value broken")
        << QByteArray(real).replace("\"Directory\"=\"", "\"Directory\"=strange:\"") << "7.4 beta" << noText;
}

void TestWineRegistry::damagedHivesKeepTheRest()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, version);
    QFETCH(QString, error);

    // Guards against a replace whose marker no longer occurs in the sample, which would leave the
    // row testing the undamaged hive.
    QVERIFY(text != realHive());
    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    QVERIFY(writeHive(prefix, text));
    WineRegistry registry{WinePrefix(prefix.dir())};
    const std::unique_ptr<qm::RegistryKey> key = registry.openKey("\\Software\\QuenmarOnline");
    QVERIFY(key);
    QCOMPARE(key->readString("Version"), version);
    try {
        // When a row expects no Version, Directory is expected to be missing too, and so to read
        // as empty.
        QCOMPARE(key->readString("Directory"),
                 version.isEmpty() ? QString() : QStringLiteral("C:\\Program Files\\QuenmarOnline"));
        QVERIFY2(error.isEmpty(), "no error raised");
    } catch (const RegistryError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
    // Whatever the damage, the hive as a whole still opens.
    QVERIFY(registry.openKey("Software"));
}

// Every kind of damaged line is passed over as wineserver passes over it, and the keys
// after it read: each row was loaded by Wine 8.0's wineserver and its keys listed with
// "reg query". A byte list continued on a line that holds no bytes takes that line with
// it, a key line too: its values then belong to the key before.
void TestWineRegistry::damagedLineKeepsTheKeysAfterIt_data()
{
    QTest::addColumn<QByteArray>("damaged"); // the lines after [Software\Before] and its value
    QTest::addColumn<QByteArray>("atTheTop"); // lines before the first key
    QTest::addColumn<QString>("swallowed"); // a key that must not exist, if any

    using B = QByteArray;
    QTest::newRow("a text value truncated") << B("\"T\"=\"abc\n") << B() << QString();
    QTest::newRow("a text value truncated inside an escape") << B("\"E\"=\"\\\n") << B() << QString();
    QTest::newRow("a continued byte list followed by a blank line") << B("\"B\"=hex:00,ff,\\\n\n") << B() << QString();
    QTest::newRow("a continued byte list followed by a key line, which it takes")
        << B("\"B\"=hex:00,ff,\\\n[Software\\\\Swallowed] 1700000000\n\"s\"=\"s\"\n") << B() << "Software\\Swallowed";
    QTest::newRow("a continued byte list followed by a value line, which it takes")
        << B("\"B\"=hex:00,ff,\\\n\"s\"=\"s\"\n") << B() << QString();
    QTest::newRow("a line of junk") << B("this is no line of a hive\n") << B() << QString();
    QTest::newRow("bad escapes") << B("\"E\"=\"a\\q\\xzz\\777x\"\n") << B() << QString();
    QTest::newRow("bytes above 255") << B("\"H\"=hex:100,1ff\n") << B() << QString();
    QTest::newRow("an unknown kind of data") << B("\"U\"=strange:\"x\"\n") << B() << QString();
    QTest::newRow("an unknown kind of number") << B("\"U\"=hex(ffffffffff):00\n") << B() << QString();
    QTest::newRow("a value without a name") << B("=\"x\"\n\"\n") << B() << QString();
    QTest::newRow("a NUL byte in a value") << B("\"N\"=\"a\0b\"\n", 11) << B() << QString();
    QTest::newRow("a line of NUL bytes") << B("\0\0\0\0\n", 5) << B() << QString();
    QTest::newRow("a key line whose name does not end")
        << B("[Software\\\\Broken 1700000000\n\"w\"=\"x\"\n") << B() << "Software\\Broken 1700000000";
    QTest::newRow("a value before any key") << B() << B("\"V\"=\"before any key\"\n") << QString();
}

void TestWineRegistry::damagedLineKeepsTheKeysAfterIt()
{
    QFETCH(QByteArray, damaged);
    QFETCH(QByteArray, atTheTop);
    QFETCH(QString, swallowed);

    // Each row's damaged lines sit between Software\Before with its value, and a blank line
    // followed by Software\After and its subkey Sub. atTheTop goes between the version line and
    // the first key.
    const QByteArray text = "WINE REGISTRY Version 2\n" + atTheTop
                            + "\n[Software\\\\Before] 1700000000\n\"first\"=\"before\"\n" + damaged
                            + "\n[Software\\\\After] 1700000000\n\"v\"=\"after\"\n"
                              "\n[Software\\\\After\\\\Sub] 1700000000\n\"w\"=\"sub\"\n";
    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    QVERIFY(writeHive(prefix, text));
    WineRegistry registry{WinePrefix(prefix.dir())};
    const std::unique_ptr<qm::RegistryKey> before = registry.openKey("Software\\Before");
    QVERIFY(before);
    QCOMPARE(before->readString("first"), "before");
    const std::unique_ptr<qm::RegistryKey> after = registry.openKey("Software\\After");
    QVERIFY(after);
    QCOMPARE(after->readString("v"), "after");
    QCOMPARE(after->subkeyNames(), QStringList{"Sub"});
    const std::unique_ptr<qm::RegistryKey> sub = registry.openKey("Software\\After\\Sub");
    QVERIFY(sub);
    QCOMPARE(sub->readString("w"), "sub");
    // A swallowed key line neither opens nor appears among Software's subkeys; section('\\', 1)
    // drops the leading "Software" from its path.
    if (!swallowed.isEmpty()) {
        QVERIFY(!registry.openKey(swallowed));
        QVERIFY(!registry.openKey("Software")->subkeyNames().contains(swallowed.section('\\', 1)));
    }
    // The key line taken, its value is the key's before; a value line taken is no value.
    if (damaged.contains("\"s\"=\"s\""))
        QCOMPARE(before->readString("s"), swallowed.isEmpty() ? "" : "s");
}

void TestWineRegistry::parseValues_data()
{
    QTest::addColumn<QByteArray>("line"); // the value's line in key [K]
    QTest::addColumn<QString>("name");
    QTest::addColumn<RegistryValue::Type>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("data");

    using T = RegistryValue::Type;
    QTest::newRow("plain text") << QByteArray(R"("v"="abc")") << "v" << T::String << "abc" << QByteArray();
    QTest::newRow("default value") << QByteArray(R"(@="d")") << "" << T::String << "d" << QByteArray();
    QTest::newRow("empty text") << QByteArray(R"("v"="")") << "v" << T::String << "" << QByteArray();
    // Raw strings let the backslashes reach the parser exactly as written.
    QTest::newRow("escaped backslash and quote")
        << QByteArray(R"("v"="a\\b\"c\"")") << "v" << T::String << "a\\b\"c\"" << QByteArray();
    // Each C escape maps to its control character, with \e giving byte 0x1b.
    QTest::newRow("C escapes") << QByteArray(R"("v"="\a\b\e\f\n\r\t\v")") << "v" << T::String
                               << QString::fromLatin1("\a\b\x1b\f\n\r\t\v") << QByteArray();
    // At most three octal digits are taken: \101 is "A", \61 is "1", \0 is a NUL, and \1012 is
    // \101 followed by a plain "2".
    QTest::newRow("octal escapes, three digits at most") << QByteArray(R"("v"="\101\61\0\1012")") << "v" << T::String
                                                         << QString::fromLatin1("A1\0A2", 5) << QByteArray();
    // Up to four hex digits make one UTF-16 unit: \xeb gives U+00EB, \x20ac gives U+20AC, and
    // \x00411 is \x0041, "A", followed by a plain "1".
    QTest::newRow("hex escapes, four digits at most") << QByteArray(R"("v"="Zo\xeb \x20ac\x00411")") << "v" << T::String
                                                      << QString::fromUtf8("Zo\xc3\xab \xe2\x82\xac"
                                                                           "A1")
                                                      << QByteArray();
    // "\x" with no hex digit after it gives a plain "x".
    QTest::newRow("hex escape without digits")
        << QByteArray(R"("v"="\xyz")") << "v" << T::String << "xyz" << QByteArray();
    // An unknown escape keeps only the character after the backslash.
    QTest::newRow("unknown escape stands for itself")
        << QByteArray(R"("v"="\q\[\]")") << "v" << T::String << "q[]" << QByteArray();
    QTest::newRow("raw UTF-8") << QByteArray("\"v\"=\"Zo\xc3\xab \xe2\x82\xac\"") << "v" << T::String
                               << QString::fromUtf8("Zo\xc3\xab \xe2\x82\xac") << QByteArray();
    // Names take the same escapes as text.
    QTest::newRow("escaped name") << QByteArray(R"("a\"b\\c"="x")") << "a\"b\\c" << T::String << "x" << QByteArray();
    QTest::newRow("blanks around the equals sign")
        << QByteArray("\"v\" =\t\"x\"  ") << "v" << T::String << "x" << QByteArray();
    QTest::newRow("expandable text") << QByteArray(R"("v"=str(2):"%WINDIR%\\x")") << "v" << T::ExpandString
                                     << "%WINDIR%\\x" << QByteArray();
    // The parts of a multi-string are joined with newlines in text, and the final NUL only ends
    // the list.
    QTest::newRow("multi-string") << QByteArray(R"("v"=str(7):"main\0test\0")") << "v" << T::MultiString << "main\ntest"
                                  << QByteArray();
    // Numbers are stored as four little-endian bytes in data and have no text.
    QTest::newRow("number") << QByteArray("\"v\"=dword:0000002a") << "v" << T::DWord << ""
                            << QByteArray("\x2a\0\0\0", 4);
    QTest::newRow("largest number") << QByteArray("\"v\"=dword:FFFFFFFE") << "v" << T::DWord << ""
                                    << QByteArray("\xfe\xff\xff\xff", 4);
    QTest::newRow("bytes on one line") << QByteArray("\"v\"=hex:00,ff,10") << "v" << T::Binary << ""
                                       << QByteArray("\0\xff\x10", 3);
    QTest::newRow("no bytes") << QByteArray("\"v\"=hex:") << "v" << T::Binary << "" << QByteArray();
    // A trailing backslash continues the byte list on the next line, whose leading blanks are
    // skipped.
    QTest::newRow("bytes continued over lines") << QByteArray("\"v\"=hex:01,02,\\\n  03,04,\\\n  05") << "v"
                                                << T::Binary << "" << QByteArray("\x01\x02\x03\x04\x05");
    // A carriage return before the newline, and one at the end of the line, are ignored.
    QTest::newRow("continued line with CRLF")
        << QByteArray("\"v\"=hex:01,\\\r\n  02\r") << "v" << T::Binary << "" << QByteArray("\x01\x02");
    // Text types given as bytes are read as two-byte units for text, keeping the trailing NUL,
    // while data holds the raw bytes.
    QTest::newRow("text kept as bytes") << QByteArray("\"v\"=hex(2):41,00,42,00,\\\n  00,00") << "v" << T::ExpandString
                                        << QString::fromLatin1("AB\0", 3) << QByteArray("A\0B\0\0\0", 6);
    QTest::newRow("large number as bytes") << QByteArray("\"v\"=hex(b):01,00,00,00,00,00,00,00") << "v" << T::QWord
                                           << "" << QByteArray("\x01\0\0\0\0\0\0\0", 8);
    // A type number that names no known type gives Other, and the bytes are kept.
    QTest::newRow("type of no meaning") << QByteArray("\"v\"=hex(100000):ab") << "v" << T::Other << ""
                                        << QByteArray("\xab");
}

void TestWineRegistry::parseValues()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(RegistryValue::Type, type);
    QFETCH(QString, text);
    QFETCH(QByteArray, data);

    // The key line carries a number after its name and is followed by a #time line; neither of
    // them adds to the one key and one value expected.
    const auto keys = qm::parseUserReg(header + "[K] 1700000000\n#time=1d\n" + line + "\n\n");
    QVERIFY(keys);
    QCOMPARE(keys->size(), size_t(1));
    QCOMPARE(keys->at(0).path, QStringList{"K"});
    QCOMPARE(keys->at(0).values.size(), size_t(1));
    const auto &[storedName, value] = keys->at(0).values.at(0);
    QCOMPARE(storedName, name);
    QCOMPARE(value.type, type);
    QCOMPARE(value.text, text);
    QCOMPARE(value.data, data);
}

namespace {

// The keys and values read, one line each: "path" for a key, "path: name=Type text|hex".
QStringList describe(const std::optional<std::vector<qm::UserRegKey>> &keys)
{
    if (!keys)
        return {QStringLiteral("no hive")};
    // Indexed by the integer value of RegistryValue::Type, so the order here must follow the order
    // of the enum.
    static const char *const types[]
        = {"String", "ExpandString", "MultiString", "DWord", "QWord", "Binary", "None", "Other"};
    QStringList lines;
    for (const qm::UserRegKey &key : *keys) {
        const QString path = key.path.join(QLatin1Char('\\'));
        lines.append(path);
        for (const auto &[name, value] : key.values) {
            // Data is shown in hex after the bar, so a None value with no data prints as "None |".
            lines.append(path + QStringLiteral(": ") + name + QLatin1Char('=') + QLatin1String(types[int(value.type)])
                         + QLatin1Char(' ') + value.text + QLatin1Char('|') + QString::fromLatin1(value.data.toHex()));
        }
    }
    return lines;
}

} // namespace

// Damaged text is read as wineserver reads it: line by line, a line that cannot be read is
// skipped and the rest is kept, and a value whose data cannot be read stands without type
// and data. Only a first line other than the version line makes the text no hive. (These
// texts were all refused as a whole before; the rows keep their names.)
void TestWineRegistry::readDamagedText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");

    // afterRead is how the value line after the damage reads when it survives; rows without it
    // expect that line to be lost.
    const QByteArray key = "[K] 1700000000\n";
    const QByteArray after = "\"after\"=\"ok\"\n";
    const QString afterRead = QStringLiteral("K: after=String ok|");
    using L = QStringList;
    QTest::newRow("no version line") << key + "\"v\"=\"x\"\n" << L{"no hive"};
    // An unterminated text keeps the value, with type None and no data, and the next line still
    // reads.
    QTest::newRow("unterminated text") << header + key + "\"v\"=\"x\n" + after << L{"K", "K: v=None |", afterRead};
    // An unterminated name drops the whole line.
    QTest::newRow("unterminated name") << header + key + "\"v=\"x\n" + after << L{"K", afterRead};
    QTest::newRow("escape at the end of the line")
        << header + key + "\"v\"=\"x\\\n" + after << L{"K", "K: v=None |", afterRead};
    QTest::newRow("escape at the end of the file") << header + key + "\"v\"=\"x\\" << L{"K", "K: v=None |"};
    // Without a closing bracket, the key line opens no key, and the values up to the next key line
    // belong to no key at all.
    QTest::newRow("unterminated key name: its values belong to no key")
        << header + "[Software\\\\Q\n\"v\"=\"x\"\n#time=1\n" + key + after << L{"K", afterRead};
    // Anything after the closing bracket of a key line does not stop the key from opening.
    QTest::newRow("junk after a key line") << header + "[K] 17000 junk\n" + after << L{"K", afterRead};
    // Junk after a complete value is ignored, and the value is kept.
    QTest::newRow("junk after a value") << header + key + "\"v\"=\"x\" y\n" + after
                                        << L{"K", "K: v=String x|", afterRead};
    QTest::newRow("no equals sign") << header + key + "\"v\" \"x\"\n" + after << L{"K", afterRead};
    QTest::newRow("unknown kind of data")
        << header + key + "\"v\"=qword:1\n" + after << L{"K", "K: v=None |", afterRead};
    // Only some type numbers are taken in the str(...) form: parseValues reads str(2) and str(7),
    // while str(1) leaves the value without data.
    QTest::newRow("text of a type Wine never writes so")
        << header + key + "\"v\"=str(1):\"x\"\n" + after << L{"K", "K: v=None |", afterRead};
    QTest::newRow("text in the plain str form")
        << header + key + "\"v\"=str:\"x\"\n" + after << L{"K", "K: v=String x|", afterRead};
    // Only the low 32 bits count: 0x123456789 keeps 0x23456789, stored little-endian as 89 67 45
    // 23.
    QTest::newRow("number with nine digits: its low 32 bits")
        << header + key + "\"v\"=dword:123456789\n" + after << L{"K", "K: v=DWord |89674523", afterRead};
    // A dword with no digits reads as zero.
    QTest::newRow("number without digits: zero")
        << header + key + "\"v\"=dword:\n" + after << L{"K", "K: v=DWord |00000000", afterRead};
    // Any unreadable byte in the list, including a blank before the first byte, leaves the value
    // without type and data.
    QTest::newRow("byte above 255") << header + key + "\"v\"=hex:100\n" + after << L{"K", "K: v=None |", afterRead};
    QTest::newRow("junk among bytes") << header + key + "\"v\"=hex:01,zz\n" + after << L{"K", "K: v=None |", afterRead};
    QTest::newRow("blank before the first byte")
        << header + key + "\"v\"=hex: 01\n" + after << L{"K", "K: v=None |", afterRead};
    // A continuation with no line after it leaves the value without data.
    QTest::newRow("continued past the end") << header + key + "\"v\"=hex:01,\\\n" << L{"K", "K: v=None |"};
    // Text after the continuation mark is ignored and the next line still continues the list, so
    // both bytes are read.
    QTest::newRow("junk after the continuation mark")
        << header + key + "\"v\"=hex:01,\\ x\n  02\n" + after << L{"K", "K: v=Binary |0102", afterRead};
    // The line after a continuation mark is taken into the list even when it is a value line; that
    // line makes the list unreadable, and its own value is lost.
    QTest::newRow("a broken continued line takes its next line with it")
        << header + key + "\"v\"=hex:01,\\\n" + after << L{"K", "K: v=None |"};
    QTest::newRow("type without closing")
        << header + key + "\"v\"=str(2\"x\"\n" + after << L{"K", "K: v=None |", afterRead};
    // "hex()" without a type number gives type None but still keeps the bytes.
    QTest::newRow("type without digits") << header + key + "\"v\"=hex():01\n" + after
                                         << L{"K", "K: v=None |01", afterRead};
    // A value before the first key line is dropped.
    QTest::newRow("value before any key") << header + "\"v\"=\"x\"\n" + key + after << L{"K", afterRead};
    QTest::newRow("line of junk") << header + key + "v=x\n" + after << L{"K", afterRead};
    // The NUL ends the line inside the quotes, so the text is unterminated and the value has no
    // data.
    QTest::newRow("NUL byte: the line ends there")
        << header + key + QByteArray("\"v\"=\"\0\"\n", 8) + after << L{"K", "K: v=None |", afterRead};
    // A NUL after the closing quote only cuts off what follows it.
    QTest::newRow("NUL byte after a complete value")
        << header + key + QByteArray("\"v\"=\"x\"\0junk\n", 13) + after << L{"K", "K: v=String x|", afterRead};
    // The version line with no newline and nothing after it still counts as a hive, one with no
    // keys.
    QTest::newRow("version line alone") << QByteArray("WINE REGISTRY Version 2") << L{};
}

void TestWineRegistry::readDamagedText()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(qm::parseUserReg(text)), expected);
}

// wineserver keeps one value per name: a later line of the same name, even one it cannot
// read, replaces the earlier value.
void TestWineRegistry::malformedValueReplacesEarlierOne()
{
    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    QVERIFY(writeHive(prefix, header
                                  + "[Software\\\\Game] 1\n\"Directory\"=\"c:\\\\Game\"\n\"Version\"=\"1\"\n"
                                    "\"directory\"=\"c:\\\\Other\n\"Version\"=\"2\"\n"));
    WineRegistry registry{WinePrefix(prefix.dir())};
    const auto key = registry.openKey("Software\\Game");
    QVERIFY(key);
    QCOMPARE(key->readString("Version"), "2");
    // Directory now has no type, so reading it as text throws.
    QVERIFY_THROWS_EXCEPTION(RegistryError, key->readString("Directory"));
}

void TestWineRegistry::sameKeyTwice()
{
    // The system opens the same key when a name returns in another case: values merge,
    // a later one replacing an earlier one of the same name.
    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    QVERIFY(writeHive(prefix, header
                                  + "[Software\\\\Game] 1\n\"A\"=\"1\"\n\"B\"=\"2\"\n\n"
                                    "[software\\\\GAME\\\\x] 1\n\n"
                                    "[SOFTWARE\\\\game] 1\n\"b\"=\"3\"\n\n"
                                    "[Software\\\\Game\\\\X] 1\n\n[Software\\\\Game\\\\y] 1\n"));
    WineRegistry registry{WinePrefix(prefix.dir())};
    const auto key = registry.openKey("Software\\Game");
    QVERIFY(key);
    QCOMPARE(key->readString("a"), "1");
    QCOMPARE(key->readString("B"), "3");
    // Subkeys whose names differ only in case merge too, keeping the spelling seen first: "x", not
    // "X".
    QCOMPARE(key->subkeyNames(), (QStringList{"x", "y"}));
}

void TestWineRegistry::textEndsAtNul()
{
    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    // The escape \0 inside the quoted text stores a NUL, and the string read stops there.
    QVERIFY(writeHive(prefix, header
                                  + "[Software\\\\Game] 1\n\"Plain\"=\"C:\\\\Games\\0junk\"\n"
                                    "\"Bytes\"=hex(1):43,00,3a,00,00,00,78,00\n"));
    WineRegistry registry{WinePrefix(prefix.dir())};
    const auto key = registry.openKey("Software\\Game");
    QVERIFY(key);
    QCOMPARE(key->readString("Plain"), "C:\\Games");
    // The byte form holds two-byte units, and reading stops at the first zero unit, before the
    // "x".
    QCOMPARE(key->readString("Bytes"), "C:");
}

void TestWineRegistry::survivesDamage()
{
    // Every cut of the real hive, and random damage to it, reads, unless the damage reaches
    // the version line.
    const QByteArray real = realHive();
    // Counts the cuts that still parse as a hive.
    int read = 0;
    QList<qsizetype> cuts;
    // The step alternates between 1 and 53, so the cuts are 0, 1, 54, 55, 108, 109 and so on:
    // pairs of neighbouring lengths 54 bytes apart, up to the whole sample.
    for (qsizetype cut = 0; cut <= real.size(); cut += (cut % 2 ? 53 : 1)) {
        cuts.append(cut);
        if (qm::parseUserReg(real.left(cut)))
            ++read;
    }
    // Every cut that keeps the version line whole reads.
    QCOMPARE(read, int(std::count_if(cuts.cbegin(), cuts.cend(), [](qsizetype cut) { return cut >= 24; })));

    // A fixed seed makes every run apply the same damage, so a failure can be repeated.
    QRandomGenerator random(20240611);
    // Characters that matter in the hive's syntax, digits and letters that can form hex numbers,
    // plus two non-ASCII bytes.
    const QByteArray alphabet = QByteArray("\\\"[]@=:,()#;\n\r x0fF7 ", 21) + QByteArray("\xff\xc3", 2);
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = real;
        // Each round makes one to eight changes: an overwrite, an insert, or a removal of 1 to 40
        // bytes, each at a random position.
        const int changes = 1 + int(random.bounded(8));
        for (int i = 0; i < changes; ++i) {
            const qsizetype at = random.bounded(int(damaged.size()));
            switch (random.bounded(3)) {
            case 0:
                damaged[at] = alphabet.at(random.bounded(int(alphabet.size())));
                break;
            case 1:
                damaged.insert(at, alphabet.at(random.bounded(int(alphabet.size()))));
                break;
            default:
                damaged.remove(at, 1 + random.bounded(40));
                break;
            }
        }
        const auto keys = qm::parseUserReg(damaged);
        // Only the version line decides whether the text is a hive at all.
        QCOMPARE(bool(keys), damaged.startsWith("WINE REGISTRY Version 2\n"));
        if (keys) {
            // Keys read from damaged text never have an empty component in their paths.
            for (const qm::UserRegKey &key : *keys)
                QVERIFY(!key.path.contains(QString()));
        }
    }
}

void TestWineRegistry::linearOnHugeInput_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("subkeys"); // -1 when the key does not open

    // With n at 200000, a reader that does quadratic work on any row takes far longer than the
    // time limit allows.
    const int n = 200000;
    // n distinct subkeys, each with a default value, all under one key.
    QTest::newRow("many subkeys") << [&]() -> QByteArray {
        QByteArray text = header;
        for (int i = 0; i < n; ++i)
            text += "[Software\\\\QuenmarOnline\\\\player" + QByteArray::number(i) + "] 1\n@=\"\"\n";
        return text;
    }() << "Software\\QuenmarOnline"
        << n;
    // The same Player key appears in n paths and must be listed once.
    QTest::newRow("one subkey named many times") << [&]() -> QByteArray {
        QByteArray text = header;
        for (int i = 0; i < n; ++i)
            text += "[Software\\\\QuenmarOnline\\\\Player\\\\c" + QByteArray::number(i) + "] 1\n";
        return text;
    }() << "Software\\QuenmarOnline"
        << 1;
    // A key n components deep: the repeated "a\\" gives a\a\...\a with a trailing separator, and
    // a\a\a has exactly one subkey.
    QTest::newRow("very deep key") <<
        [&]() -> QByteArray { return header + "[" + QByteArray("a\\\\").repeated(n) + "] 1\n"; }() << "a\\a\\a" << 1;
    // Each repetition holds an escaped backslash, a hex escape and an octal escape.
    QTest::newRow("long line of escapes") << [&]() -> QByteArray {
        return header + "[Software\\\\QuenmarOnline] 1\n\"v\"=\"" + QByteArray("\\\\\\x20\\101").repeated(n) + "\"\n";
    }() << "Software\\QuenmarOnline"
        << 0;
    QTest::newRow("bytes continued over many lines") << [&]() -> QByteArray {
        return header + "[Software\\\\QuenmarOnline] 1\n\"v\"=hex:" + QByteArray("00,11,22,\\\n  ").repeated(n)
               + "ff\n";
    }() << "Software\\QuenmarOnline"
        << 0;
    QTest::newRow("many values") << [&]() -> QByteArray {
        QByteArray text = header + "[Software\\\\QuenmarOnline] 1\n";
        for (int i = 0; i < n; ++i)
            text += "\"v" + QByteArray::number(i) + "\"=dword:1\n";
        return text;
    }() << "Software\\QuenmarOnline"
        << 0;
    // 5 * n repetitions of "\x" give a million escapes with no hex digit, and no closing quote or
    // newline.
    QTest::newRow("unterminated text of a megabyte")
        << [&]() -> QByteArray { return header + "[K] 1\n\"v\"=\"" + QByteArray("\\x").repeated(5 * n); }() << "K" << 0;
    QTest::newRow("bytes on one line of megabytes")
        << [&]() -> QByteArray { return header + "[K] 1\n\"v\"=hex:" + QByteArray("00,11,22,").repeated(n) + "ff\n"; }()
                        << "K" << 0;
    // Each repetition adds a value with an unreadable byte, an unclosed key line and a line of
    // junk, none of which gives K a subkey.
    QTest::newRow("many broken lines") << [&]() -> QByteArray {
        return header + "[K] 1\n" + QByteArray("\"v\"=hex:01,zz\n[broken\njunk\n").repeated(n);
    }() << "K"
        << 0;
}

void TestWineRegistry::linearOnHugeInput()
{
    // No timing is measured: a reader that is quadratic on any of these needs hours and
    // runs into the test's time limit.
    QFETCH(QByteArray, text);
    QFETCH(QString, path);
    QFETCH(int, subkeys);

    PrefixFixture prefix;
    QVERIFY(prefix.isValid());
    QVERIFY(writeHive(prefix, text));
    WineRegistry registry{WinePrefix(prefix.dir())};
    const auto key = registry.openKey(path);
    // A subkeys of -1 would expect the key not to open; every row here expects it to open.
    QCOMPARE(bool(key), subkeys >= 0);
    if (key)
        QCOMPARE(key->subkeyNames().size(), subkeys);
}

QTEST_GUILESS_MAIN(TestWineRegistry)
#include "tst_wineregistry.moc"
