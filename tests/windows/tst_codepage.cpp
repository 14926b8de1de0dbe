// The code page tables that the Linux build converts with, against the system's own
// conversion under the locale that gives each page: CTest runs this once per page, with
// LC_ALL set to a locale of it and QM_EXPECTED_CODEPAGE to the page Wine should choose.
// Every character of the Basic Multilingual Plane (each half of a surrogate pair on its
// own) must come out as the bytes Windows (here Wine) makes of it, best fits included;
// every byte, and for a double-byte page every lead byte with every trail byte, must read
// as the system reads it.
#include "platform/Ansi.h"

#include <QtTest>

#include <windows.h>

class CodePageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void systemChoseThePage();
    void tableMatchesSystem();
    void bytesDecodeAsSystem();
    void surrogatePairAsSystem();

private:
    unsigned m_page = 0;
};

namespace {

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QString units(const QString &text)
{
    QStringList list;
    for (const QChar c : text)
        list.append(QStringLiteral("%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')));
    return list.join(QLatin1Char(' '));
}

QString systemDecode(const char *bytes, int size)
{
    wchar_t wide[8] = {};
    const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes, size, wide, 8);
    return QString::fromWCharArray(wide, length);
}

void failWith(const QStringList &differences, const char *what)
{
    if (!differences.isEmpty())
        QFAIL(qPrintable(QStringLiteral("%1 %2 differ, first: ").arg(differences.size()).arg(QLatin1String(what))
                         + differences.mid(0, 20).join(QStringLiteral("; "))));
}

} // namespace

void CodePageTest::initTestCase()
{
    m_page = ::GetACP();
    qInfo("LC_ALL=%s: code page %u", qgetenv("LC_ALL").constData(), m_page);
}

void CodePageTest::systemChoseThePage()
{
    // The page Wine chose for the locale is the one the Linux build chooses for it.
    const QByteArray expected = qgetenv("QM_EXPECTED_CODEPAGE");
    if (!expected.isEmpty())
        QCOMPARE(m_page, expected.toUInt());
    const QByteArray locale = qgetenv("LC_ALL");
    if (!locale.isEmpty())
        QCOMPARE(qm::codePageOfLocale(qm::windowsLocaleName(std::string_view(locale.constData(), locale.size()))),
                 m_page);
    QCOMPARE(qm::ansiCodePage(), m_page);
    QVERIFY(qm::hasCodePage(m_page));
}

void CodePageTest::tableMatchesSystem()
{
    QStringList differences;
    char bytes[8];
    for (unsigned code = 0; code <= 0xFFFF; ++code) {
        const wchar_t wide = wchar_t(code);
        const int size = ::WideCharToMultiByte(CP_ACP, 0, &wide, 1, bytes, sizeof bytes, nullptr, nullptr);
        const QByteArray system(bytes, size);
        const QByteArray table = qm::toCodePage(m_page, QString(QChar(char16_t(code))));
        if (table != system)
            differences.append(QStringLiteral("U+%1: table %2, system %3")
                                   .arg(code, 4, 16, QLatin1Char('0'))
                                   .arg(hex(table), hex(system)));
    }
    failWith(differences, "characters");
}

void CodePageTest::bytesDecodeAsSystem()
{
    CPINFO info;
    QVERIFY(::GetCPInfo(CP_ACP, &info));
    QStringList differences;
    auto check = [&](const char *bytes, int size) {
        const QString system = systemDecode(bytes, size);
        const QString table = qm::fromCodePage(m_page, std::string_view(bytes, std::size_t(size)));
        if (table != system)
            differences.append(QStringLiteral("%1: table %2, system %3")
                                   .arg(hex(QByteArray(bytes, size)), units(table), units(system)));
    };
    for (int byte = 0; byte < 256; ++byte) {
        const char single = char(byte);
        check(&single, 1);
        if (info.MaxCharSize == 2 && ::IsDBCSLeadByteEx(CP_ACP, BYTE(byte))) {
            for (int trail = 0; trail < 256; ++trail) {
                const char pair[3] = {char(byte), char(trail), 'a'};
                check(pair, 2);
                check(pair, 3);
            }
        }
    }
    failWith(differences, "byte sequences");
}

void CodePageTest::surrogatePairAsSystem()
{
    const QString text = QStringLiteral(u"a\U0001F600b\xD83Dz\xDE00");
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    char bytes[32];
    const int size = ::WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), bytes, sizeof bytes, nullptr, nullptr);
    QCOMPARE(hex(qm::toCodePage(m_page, text)), hex(QByteArray(bytes, size)));
    QCOMPARE(hex(qm::toAnsi(text)), hex(QByteArray(bytes, size)));
}

QTEST_GUILESS_MAIN(CodePageTest)
#include "tst_codepage.moc"
