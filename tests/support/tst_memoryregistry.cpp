/*
 * Tests MemoryRegistry through the RegistryKey it hands out. Each test fills a registry by hand
 * with addKey and setValue, opens a key, and checks what readString and subkeyNames return. The
 * cases cover opening a missing key with and without creation, which value types read as text,
 * text cut at a NUL, subkey order, an open key seeing later writes, a key outliving its registry,
 * and how paths and case are matched.
 */
#include "tests/support/MemoryRegistry.h"

#include <QtTest>

using qm::MemoryRegistry;
using qm::RegistryError;
using qm::RegistryValue;

// Lets the enum serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(RegistryValue::Type)

namespace {

// Sets all three fields; text and data default to empty so a test can give only the type.
RegistryValue value(RegistryValue::Type type, const QString &text = QString(), const QByteArray &data = QByteArray())
{
    RegistryValue made;
    made.type = type;
    made.text = text;
    made.data = data;
    return made;
}

} // namespace

class TestMemoryRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openMissingKey_data();
    void openMissingKey();
    void readString_data();
    void readString();
    void textEndsAtNul();
    void subkeysInInsertionOrder();
    void openedKeySeesLaterChanges();
    void keyOutlivesRegistry();
    void pathsAndCase();
};

void TestMemoryRegistry::openMissingKey_data()
{
    QTest::addColumn<bool>("canCreate");
    QTest::newRow("may create") << true;
    QTest::newRow("may not create") << false;
}

void TestMemoryRegistry::openMissingKey()
{
    QFETCH(bool, canCreate);
    MemoryRegistry registry(canCreate);
    registry.addKey("Software");

    // The leading backslash makes an empty part that the split drops, so this names the same key
    // that hasKey checks below; with creation allowed, openKey makes that key.
    const auto key = registry.openKey("\\Software\\QuenmarOnline");
    QCOMPARE(bool(key), canCreate);
    QCOMPARE(registry.hasKey("Software\\QuenmarOnline"), canCreate);
    if (key) {
        QCOMPARE(key->readString("Directory"), QString());
        QCOMPARE(key->subkeyNames(), QStringList());
    }
    // A key that stands opens either way.
    QVERIFY(registry.openKey("Software"));
}

void TestMemoryRegistry::readString_data()
{
    QTest::addColumn<RegistryValue::Type>("type");
    QTest::addColumn<bool>("isText");

    using T = RegistryValue::Type;
    QTest::newRow("text") << T::String << true;
    QTest::newRow("expandable text") << T::ExpandString << true;
    QTest::newRow("multi-string") << T::MultiString << false;
    QTest::newRow("number") << T::DWord << false;
    QTest::newRow("large number") << T::QWord << false;
    QTest::newRow("bytes") << T::Binary << false;
    QTest::newRow("other") << T::Other << false;
}

void TestMemoryRegistry::readString()
{
    QFETCH(RegistryValue::Type, type);
    QFETCH(bool, isText);

    // setValue always creates its key path, so turning creation off here does not stop the setup.
    MemoryRegistry registry(false);
    // Every row stores the same text and bytes, so only the type decides between returning the
    // text and throwing.
    registry.setValue("Software\\QuenmarOnline", "Directory",
                      value(type, "%ProgramFiles%\\Q", QByteArray("\x2a\0\0\0", 4)));
    const auto key = registry.openKey("Software\\QuenmarOnline");
    QVERIFY(key);
    try {
        // The name matches in any case through case folding, and the error quotes it as asked, not
        // as stored.
        QCOMPARE(key->readString("dIRECTORY"), "%ProgramFiles%\\Q");
        QVERIFY2(isText, "no error raised");
    } catch (const RegistryError &e) {
        QVERIFY(!isText);
        QCOMPARE(QString::fromUtf8(e.what()), "Invalid data type for 'dIRECTORY'");
    }
    // A missing value reads as an empty string without throwing.
    QCOMPARE(key->readString("Version"), QString());
}

void TestMemoryRegistry::textEndsAtNul()
{
    MemoryRegistry registry;
    // The length of 5 keeps the embedded NUL, so readString returns only "ab".
    registry.setValue("K", "v", value(RegistryValue::Type::String, QString::fromLatin1("ab\0cd", 5)));
    QCOMPARE(registry.openKey("K")->readString("v"), "ab");
}

void TestMemoryRegistry::subkeysInInsertionOrder()
{
    MemoryRegistry registry;
    registry.addKey("Software\\QuenmarOnline\\zed");
    registry.setValue("Software\\QuenmarOnline\\Alice", "", value(RegistryValue::Type::String));
    registry.addKey("Software\\QuenmarOnline\\bob\\characters");
    // Folds to the same child as "Alice", so nothing is added; "characters" is a grandchild and
    // not listed either.
    registry.addKey("Software\\QuenmarOnline\\ALICE"); // the same key again
    const auto key = registry.openKey("Software\\QuenmarOnline");
    QVERIFY(key);
    QCOMPARE(key->subkeyNames(), (QStringList{"zed", "Alice", "bob"}));
}

void TestMemoryRegistry::openedKeySeesLaterChanges()
{
    MemoryRegistry registry;
    // Opening creates the key, so later writes under other cases reach this same node.
    const auto key = registry.openKey("Software\\QuenmarOnline");
    QVERIFY(key);
    registry.setValue("software\\quenmaronline", "Version", value(RegistryValue::Type::String, "7.4"));
    registry.addKey("Software\\QuenmarOnline\\carol");
    QCOMPARE(key->readString("version"), "7.4");
    QCOMPARE(key->subkeyNames(), QStringList{"carol"});
    // Overwrites the same entry with a non-text type, so the held key now throws.
    registry.setValue("Software\\QuenmarOnline", "VERSION", value(RegistryValue::Type::DWord));
    QVERIFY_THROWS_EXCEPTION(RegistryError, key->readString("Version"));
}

void TestMemoryRegistry::keyOutlivesRegistry()
{
    std::unique_ptr<qm::RegistryKey> key;
    {
        MemoryRegistry registry;
        registry.setValue("Software\\QuenmarOnline", "Version", value(RegistryValue::Type::String, "7.4"));
        // The key shares the registry's data, keeping its node alive after the registry goes.
        key = registry.openKey("Software\\QuenmarOnline");
    }
    QVERIFY(key);
    QCOMPARE(key->readString("Version"), "7.4");
}

void TestMemoryRegistry::pathsAndCase()
{
    MemoryRegistry registry(false);
    // The empty parts from doubled and outer backslashes are skipped, leaving just two levels.
    registry.addKey("\\Software\\\\QuenmarOnline\\");
    QVERIFY(registry.hasKey("Software"));
    QVERIFY(registry.hasKey("SOFTWARE\\quenmaronline"));
    QVERIFY(!registry.hasKey("Software\\Quenmar"));
    QVERIFY(registry.openKey("software\\QUENMARONLINE\\"));
    // Both paths split to no names, so they open the root, which exists even with creation off.
    QVERIFY(registry.openKey("\\"));
    const auto root = registry.openKey("");
    QVERIFY(root);
    QCOMPARE(root->subkeyNames(), QStringList{"Software"});
}

QTEST_GUILESS_MAIN(TestMemoryRegistry)
#include "tst_memoryregistry.moc"
