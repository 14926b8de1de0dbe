// Conversion between the edits' wide text and the game's ANSI code page: the Western code
// page (Windows-1252) in detail, every other code page Wine can give a program by what
// Wine 8.0 converts, and the choice of the code page from the player's locale.

#include "platform/Ansi.h"
#include "tests/TestLocales.h"

#include <QFile>
#include <QTest>

#include <string_view>

using testlocales::Variables;
// Registers Variables with Qt's meta-type system. Without it, QTest::addColumn<Variables> and
// QFETCH in chosenFromLocale could not store or read the type in a test row.
Q_DECLARE_METATYPE(Variables)

class TestAnsi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test. It makes the locales the locale tests need, then checks the
    // starting code page the same way cleanup does.
    void initTestCase();
    void cleanup();
    void highRange_data();
    void highRange();
    void singleByteRangesMapOneToOne();
    void toAnsi_data();
    void toAnsi();
    void fromAnsiKeepsEveryByte();
    void basicPlaneConvertedOneByteEach();
    void codePages_data();
    void codePages();
    void surrogatePairIsTwoCharacters_data();
    void surrogatePairIsTwoCharacters();
    void doubleByteReading_data();
    void doubleByteReading();
    void utf8Reading_data();
    void utf8Reading();
    void windowsLocaleNames_data();
    void windowsLocaleNames();
    void codePageOfEveryLocaleName();
    void chosenFromLocale_data();
    void chosenFromLocale();
    void toAnsiConvertsWithChosenPage();

private:
    // Shared by every test of the suite. initTestCase makes its locales once. Tests that need them
    // skip with the text of missing() when any could not be made.
    testlocales::SuiteLocales m_locales;
};

void TestAnsi::initTestCase()
{
    // These are exactly the locales the installed rows of chosenFromLocale name (pl, ru, el, ja).
    // toAnsiConvertsWithChosenPage uses two of them (pl and ja).
    m_locales.make({QStringLiteral("pl_PL.UTF-8"), QStringLiteral("ru_RU.UTF-8"), QStringLiteral("el_GR.UTF-8"),
                    QStringLiteral("ja_JP.UTF-8")});
    // Applies the same check before the first test, so the first test also starts from page 1252.
    cleanup();
}

void TestAnsi::cleanup()
{
    // Every test ends by calling startInC and requiring it to report 1252. The tests that switch
    // the locale therefore leave page 1252 behind, and toAnsi and fromAnsi in the next test
    // convert with the Western page that highRange and the others expect.
    QCOMPARE(testlocales::startInC(), 1252u);
}

// One row per byte 0x80..0x9F, the 32 bytes where Windows-1252 differs from Latin-1.
// singleByteRangesMapOneToOne covers the other 224.
void TestAnsi::highRange_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("character");

    // Written out from the code page's published table, not from the program's.
    const struct
    {
        const char *name;
        int byte;
        int character;
    } rows[] = {
        {"0x80 euro sign", 0x80, 0x20AC},
        {"0x81 undefined, C1 control", 0x81, 0x0081},
        {"0x82 single low-9 quotation mark", 0x82, 0x201A},
        {"0x83 f with hook", 0x83, 0x0192},
        {"0x84 double low-9 quotation mark", 0x84, 0x201E},
        {"0x85 horizontal ellipsis", 0x85, 0x2026},
        {"0x86 dagger", 0x86, 0x2020},
        {"0x87 double dagger", 0x87, 0x2021},
        {"0x88 modifier circumflex", 0x88, 0x02C6},
        {"0x89 per mille sign", 0x89, 0x2030},
        {"0x8A S with caron", 0x8A, 0x0160},
        {"0x8B single left angle quotation mark", 0x8B, 0x2039},
        {"0x8C ligature OE", 0x8C, 0x0152},
        {"0x8D undefined, C1 control", 0x8D, 0x008D},
        {"0x8E Z with caron", 0x8E, 0x017D},
        {"0x8F undefined, C1 control", 0x8F, 0x008F},
        {"0x90 undefined, C1 control", 0x90, 0x0090},
        {"0x91 left single quotation mark", 0x91, 0x2018},
        {"0x92 right single quotation mark", 0x92, 0x2019},
        {"0x93 left double quotation mark", 0x93, 0x201C},
        {"0x94 right double quotation mark", 0x94, 0x201D},
        {"0x95 bullet", 0x95, 0x2022},
        {"0x96 en dash", 0x96, 0x2013},
        {"0x97 em dash", 0x97, 0x2014},
        {"0x98 small tilde", 0x98, 0x02DC},
        {"0x99 trade mark sign", 0x99, 0x2122},
        {"0x9A s with caron", 0x9A, 0x0161},
        {"0x9B single right angle quotation mark", 0x9B, 0x203A},
        {"0x9C ligature oe", 0x9C, 0x0153},
        {"0x9D undefined, C1 control", 0x9D, 0x009D},
        {"0x9E z with caron", 0x9E, 0x017E},
        {"0x9F Y with diaeresis", 0x9F, 0x0178},
    };
    // Each row's name becomes its data tag, so a failure names the byte and the character.
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.byte << row.character;
}

// Checks both directions for each byte. The four undefined bytes (0x81, 0x8D, 0x8F, 0x90) and 0x9D
// map to the C1 control with the same number, so they round-trip like the defined ones.
void TestAnsi::highRange()
{
    QFETCH(int, byte);
    QFETCH(int, character);
    // char(byte) keeps the low eight bits, so 0x80 stays the byte 0x80 whether char is signed or
    // not.
    const char raw = char(byte);
    const QString text{QChar(char16_t(character))};

    // The view is given length 1 explicitly, because raw is a lone char with no terminating NUL
    // after it.
    QCOMPARE(qm::fromAnsi(std::string_view(&raw, 1)), text);
    QCOMPARE(qm::toAnsi(text), QByteArray(1, raw));
}

// Covers 0x00..0x7F and 0xA0..0xFF, 128 + 96 = 224 values, each expected to be the same number as
// byte and as UTF-16 unit.
void TestAnsi::singleByteRangesMapOneToOne()
{
    // ASCII (NUL included) and the Latin-1 range 0xA0..0xFF are the same numbers in both.
    for (int code = 0; code < 0x100; ++code) {
        // Skips the 32 bytes that highRange checks against the table.
        if (code >= 0x80 && code < 0xA0)
            continue;
        const char raw = char(code);
        const QString text{QChar(char16_t(code))};
        // Code 0 included: toAnsi must give one NUL byte, not an empty result.
        QCOMPARE(qm::toAnsi(text), QByteArray(1, raw));
        QCOMPARE(qm::fromAnsi(std::string_view(&raw, 1)), text);
    }
}

void TestAnsi::toAnsi_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // A null QString must give an empty QByteArray, not "?".
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("plain and accented") << QStringLiteral(u"Zo\u00EB \u00E9t\u00E9 \u00FF")
                                        << QByteArray("Zo\xEB \xE9t\xE9 \xFF");
    // The literal is split because "\x80b" would be read as a single hex escape taking the b. The
    // same holds for the split literals below.
    QTest::newRow("euro between letters") << QStringLiteral(u"a\u20ACb")
                                          << QByteArray("a\x80"
                                                        "b");
    // The C1 controls whose bytes the code page gives to other characters.
    QTest::newRow("C1 control 0x80 is not the euro") << QStringLiteral(u"\u0080") << QByteArray("?");
    // Likewise U+009B: its byte 0x9B is the right angle quote of highRange.
    QTest::newRow("C1 control 0x9B is not the angle quote") << QStringLiteral(u"\u009B") << QByteArray("?");
    // Characters the code page lacks: Windows writes a best-fit letter where it has one.
    QTest::newRow("A with macron") << QStringLiteral(u"x\u0100y") << QByteArray("xAy");
    // Traced: Ł and ł have best fits L and l, ó is in the page as 0xF3, and ź falls back to z.
    QTest::newRow("Polish name") << QStringLiteral(u"\u0141ukasz \u0142\u00F3d\u017A")
                                 << QByteArray("Lukasz l\xF3"
                                               "dz");
    // ő and Ő are outside the page and fall to o and O.
    QTest::newRow("Hungarian name") << QStringLiteral(u"Erd\u0151s \u0150") << QByteArray("Erdos O");
    QTest::newRow("dotless i") << QStringLiteral(u"\u0131") << QByteArray("i");
    QTest::newRow("Greek letters") << QStringLiteral(u"\u0393\u03A3\u03B1") << QByteArray("GSa");
    // Best fits need not look alike: infinity becomes the digit 8.
    QTest::newRow("infinity") << QStringLiteral(u"\u221E") << QByteArray("8");
    QTest::newRow("less or equal") << QStringLiteral(u"\u2264") << QByteArray("=");
    QTest::newRow("prime and double prime modifiers") << QStringLiteral(u"\u2032\u02BA") << QByteArray("'\"");
    // The combining grave is its own code unit, so it becomes its own byte "`". Nothing composes
    // "a" and the grave into à.
    QTest::newRow("combining grave") << QStringLiteral(u"a\u0300") << QByteArray("a`");
    // Fullwidth forms fall to their ASCII counterparts one unit each, so three units give three
    // bytes.
    QTest::newRow("fullwidth letters and digits") << QStringLiteral(u"\uFF21\uFF5A\uFF10") << QByteArray("Az0");
    QTest::newRow("ideographic space") << QStringLiteral(u"\u3000") << QByteArray(" ");
    // ... and "?" where it has none.
    QTest::newRow("Cyrillic") << QStringLiteral(u"\u0416\u0416") << QByteArray("??");
    QTest::newRow("CJK") << QStringLiteral(u"\u4E2D") << QByteArray("?");
    QTest::newRow("replacement character") << QStringLiteral(u"\uFFFD") << QByteArray("?");
    // Windows converts code unit by code unit: each half of a pair is a "?".
    QTest::newRow("surrogate pair is two characters") << QStringLiteral(u"a\U0001F600b") << QByteArray("a??b");
    QTest::newRow("two pairs in a row") << QStringLiteral(u"\U0001F600\U00010348") << QByteArray("????");
    // Lone halves are still one "?" each, whether in the middle, at the end, or a low half alone.
    QTest::newRow("lone high surrogate") << QString(QChar(char16_t(0xD83D))) + QLatin1Char('a') << QByteArray("?a");
    QTest::newRow("lone high surrogate at the end")
        << QLatin1Char('a') + QString(QChar(char16_t(0xD83D))) << QByteArray("a?");
    QTest::newRow("lone low surrogate") << QLatin1Char('a') + QString(QChar(char16_t(0xDE00))) << QByteArray("a?");
    // A low half followed by a high half is not a pair, so each is "?" separately.
    QTest::newRow("low before high is two characters")
        << QString(QChar(char16_t(0xDE00))) + QString(QChar(char16_t(0xD83D))) << QByteArray("??");
}

void TestAnsi::toAnsi()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(qm::toAnsi(text), bytes);
}

void TestAnsi::fromAnsiKeepsEveryByte()
{
    // A zero byte inside is a character like any other, not an end.
    const std::string_view bytes("a\0\x80\x9B\xFF", 5);
    // 0x80 and 0x9B read as the euro sign and the right angle quote, as in highRange. The zero
    // byte keeps its place as U+0000.
    QCOMPARE(qm::fromAnsi(bytes), QStringLiteral(u"a\u0000\u20AC\u203A\u00FF"));
    // An empty view gives an empty QString.
    QCOMPARE(qm::fromAnsi(std::string_view()), QString());
}

void TestAnsi::basicPlaneConvertedOneByteEach()
{
    // Windows converts 696 of the basic plane's code units to a byte other than "?": the
    // code page's 255 characters besides "?" and 441 best fits. Each unit is one byte.
    int converted = 0;
    // All 65536 units are tried, the surrogate range included.
    for (int code = 0; code <= 0xFFFF; ++code) {
        const QByteArray bytes = qm::toAnsi(QString(QChar(char16_t(code))));
        // Every unit, even a lone surrogate or NUL, gives exactly one byte. Nothing is dropped and
        // nothing grows to two bytes.
        QCOMPARE(bytes.size(), 1);
        // Units whose result is "?" count as not converted, and that includes "?" itself. That is
        // why the page's 256 bytes contribute 255 to the total of 255 + 441 = 696.
        if (bytes != "?")
            ++converted;
    }
    QCOMPARE(converted, 696);
}

void TestAnsi::codePages_data()
{
    QTest::addColumn<unsigned>("page");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // Rows whose text has no exact form in the page (a "?" or a replacement) set this false, so
    // they are checked in one direction only.
    QTest::addColumn<bool>("exact"); // whether the bytes read back as the text

    // Bytes that WideCharToMultiByte gave under Wine 8.0 for each code page.
    const struct
    {
        const char *name;
        unsigned page;
        const char16_t *text;
        const char *bytes;
        bool exact;
    } rows[] = {
        {"874 Thai", 874, u"\u0E44\u0E17\u0E22", "\xE4\xB7\xC2", true},
        {"1250 Polish", 1250, u"\u0141\u00F3d\u017A",
         "\xA3\xF3"
         "d\x9F",
         true},
        {"1251 Russian", 1251, u"\u0418\u0432\u0430\u043D", "\xC8\xE2\xE0\xED", true},
        {"1252 Western", 1252, u"Zo\u00EB", "Zo\xEB", true},
        {"1253 Greek", 1253, u"\u0393\u03B9\u03CE\u03C1\u03B3\u03BF\u03C2", "\xC3\xE9\xFE\xF1\xE3\xEF\xF2", true},
        {"1254 Turkish", 1254, u"I\u011Fd\u0131r",
         "I\xF0"
         "d\xFDr",
         true},
        {"1255 Hebrew", 1255, u"\u05E9\u05DC\u05D5\u05DD", "\xF9\xEC\xE5\xED", true},
        {"1256 Arabic", 1256, u"\u0639\u0644\u064A", "\xDA\xE1\xED", true},
        {"1257 Baltic", 1257, u"\u0104\u017Euolas", "\xC0\xFEuolas", true},
        {"1258 Vietnamese", 1258, u"Tr\u01B0\u01A1ng", "Tr\xFD\xF5ng", true},
        {"932 Japanese", 932, u"\u5C71\u7530\u592A\u90CE", "\x8E\x52\x93\x63\x91\xBE\x98\x59", true},
        {"936 Simplified Chinese", 936, u"\u4E2D\u6587", "\xD6\xD0\xCE\xC4", true},
        {"949 Korean", 949, u"\uD55C\uAD6D", "\xC7\xD1\xB1\xB9", true},
        {"950 Traditional Chinese", 950, u"\u4E2D\u6587", "\xA4\xA4\xA4\xE5", true},
        {"1250 lacks Cyrillic", 1250, u"\u0416", "?", false},
        {"932 lacks L with stroke", 932, u"\u0141", "?", false},
        {"936 has e acute as a pair", 936, u"\u00E9", "\xA8\xA6", true},
        {"1258 lacks a precomposed e with circumflex and tilde", 1258, u"\u1EC5", "?", false},
        {"65001 pair and lone half", 65001, u"\u0141\U0001F600\xD83D", "\xC5\x81\xF0\x9F\x98\x80\xEF\xBF\xBD", false},
    };
    // fromUtf16 reads the table's text up to its terminating zero unit.
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.page << QString::fromUtf16(row.text) << QByteArray(row.bytes) << row.exact;
}

void TestAnsi::codePages()
{
    QFETCH(unsigned, page);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, exact);
    // Every page in the table, 65001 included, must be one the program reports it has.
    QVERIFY(qm::hasCodePage(page));
    QCOMPARE(qm::toCodePage(page, text), bytes);
    // Read-back is skipped for inexact rows. A "?" cannot give back the character, and in the
    // 65001 row the lone high half was written as EF BF BD (U+FFFD), so reading back would not
    // give the lone half.
    if (exact)
        QCOMPARE(qm::fromCodePage(page, std::string_view(bytes.constData(), bytes.size())), text);
}

void TestAnsi::surrogatePairIsTwoCharacters_data()
{
    QTest::addColumn<unsigned>("page");
    QTest::addColumn<QByteArray>("bytes");
    // "a", U+1F600, "b" as Wine 8.0 converts it: a "?" for each half of the pair, but in
    // UTF-8, where the pair is one character.
    for (unsigned page : {874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 932u, 936u, 949u, 950u})
        QTest::addRow("%u", page) << page << QByteArray("\x61\x3F\x3F\x62");
    // Only UTF-8 keeps the pair as one character, as its four-byte form. The 14 other pages each
    // give two "?".
    QTest::newRow("65001") << 65001u
                           << QByteArray("a\xF0\x9F\x98\x80"
                                         "b");
}

void TestAnsi::surrogatePairIsTwoCharacters()
{
    QFETCH(unsigned, page);
    QFETCH(QByteArray, bytes);
    QCOMPARE(qm::toCodePage(page, QStringLiteral(u"a\U0001F600b")), bytes);
}

void TestAnsi::doubleByteReading_data()
{
    QTest::addColumn<unsigned>("page");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // What MultiByteToWideChar gave under Wine 8.0: a lead byte takes the next byte with it
    // unless that is a zero byte or there is none; an undefined pair is one character.
    const QString nul(QChar(char16_t(0)));
    // In 932 an incomplete pair reads as U+30FB (rows 608, 609 and 611). 936 and 950 give "?" in
    // the same cases.
    QTest::newRow("932 lead byte at the end") << 932u << QByteArray("\x81") << QStringLiteral(u"\u30FB");
    // The zero byte is not taken as the second half: the result is two characters, the second of
    // them U+0000.
    QTest::newRow("932 lead byte before a zero byte")
        << 932u << QByteArray("\x81\0", 2) << QStringLiteral(u"\u30FB") + nul;
    // The undefined pair 0x81 0x7F is consumed as one unit and gives one character, so "b" follows
    // it directly.
    QTest::newRow("932 undefined pair") << 932u
                                        << QByteArray("a\x81\x7F"
                                                      "b")
                                        << QStringLiteral(u"a\u30FBb");
    // Single bytes outside the page's pairs read as private-use characters U+F8xx, each page with
    // its own value.
    QTest::newRow("932 byte FF") << 932u << QByteArray("\xFF") << QStringLiteral(u"\uF8F3");
    QTest::newRow("932 byte A0") << 932u << QByteArray("\xA0") << QStringLiteral(u"\uF8F0");
    QTest::newRow("936 lead byte at the end") << 936u << QByteArray("\x81") << QStringLiteral("?");
    QTest::newRow("936 lead byte before a zero byte") << 936u << QByteArray("\x81\0", 2) << QStringLiteral("?") + nul;
    QTest::newRow("936 undefined pair") << 936u
                                        << QByteArray("a\x81\x7F"
                                                      "b")
                                        << QStringLiteral("a?b");
    // In 936 the single byte 0x80 is the euro sign, not a lead byte.
    QTest::newRow("936 euro sign") << 936u << QByteArray("\x80") << QStringLiteral(u"\u20AC");
    // In 949 byte 0x80 reads as U+0080 itself.
    QTest::newRow("949 byte 80") << 949u << QByteArray("\x80") << QStringLiteral(u"\u0080");
    QTest::newRow("949 byte FF") << 949u << QByteArray("\xFF") << QStringLiteral(u"\uF8F7");
    QTest::newRow("950 undefined pair") << 950u
                                        << QByteArray("a\x81\x7F"
                                                      "b")
                                        << QStringLiteral("a?b");
    QTest::newRow("950 byte FF") << 950u << QByteArray("\xFF") << QStringLiteral(u"\uF8F8");
}

void TestAnsi::doubleByteReading()
{
    QFETCH(unsigned, page);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(qm::fromCodePage(page, std::string_view(bytes.constData(), bytes.size())), text);
}

void TestAnsi::utf8Reading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // What MultiByteToWideChar(CP_UTF8, 0, ...) gave under Wine 8.0.
    const QString bad(QChar(char16_t(0xFFFD)));
    QTest::newRow("two bytes") << QByteArray("\xC5\x81") << QStringLiteral(u"\u0141");
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << QStringLiteral(u"\U0001F600");
    // The E0 lead byte takes the following 0x41 with it, so that "A" is lost into a single U+FFFD.
    QTest::newRow("cut off by the end takes the rest") << QByteArray("a\xE0\x41") << QStringLiteral("a") + bad;
    // The counts of U+FFFD in these rows differ by case and are kept as Wine gave them. Overlong
    // and surrogate forms give one per byte, except the last rows.
    QTest::newRow("overlong") << QByteArray("a\xC0\x80z") << QStringLiteral("a") + bad + bad + QStringLiteral("z");
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80z") << bad + bad + QStringLiteral("z");
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80z") << bad + bad + bad + QStringLiteral("z");
    // A sequence missing its last byte gives one U+FFFD, and the "z" after it survives.
    QTest::newRow("missing last byte") << QByteArray("\xE2\x82z") << bad + QStringLiteral("z");
    QTest::newRow("byte FF") << QByteArray("\xFFz") << bad + QStringLiteral("z");
}

void TestAnsi::utf8Reading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // 65001 is passed as the code page for UTF-8.
    QCOMPARE(qm::fromCodePage(65001, std::string_view(bytes.constData(), bytes.size())), text);
}

void TestAnsi::windowsLocaleNames_data()
{
    // Unix locale names are bytes, so they are kept as QByteArray and passed as a string_view.
    QTest::addColumn<QByteArray>("unixName");
    QTest::addColumn<QString>("windowsName");
    QTest::newRow("language and country") << QByteArray("pl_PL.UTF-8") << QStringLiteral("pl-PL");
    QTest::newRow("no charset") << QByteArray("ru_RU") << QStringLiteral("ru-RU");
    QTest::newRow("language alone") << QByteArray("pl") << QStringLiteral("pl");
    // C and POSIX map to en-US, but C.UTF-8 keeps the name C, as the next row shows.
    QTest::newRow("C") << QByteArray("C") << QStringLiteral("en-US");
    QTest::newRow("POSIX") << QByteArray("POSIX") << QStringLiteral("en-US");
    QTest::newRow("C.UTF-8 is no English") << QByteArray("C.UTF-8") << QStringLiteral("C");
    // A script modifier becomes a script subtag placed between language and country, even when a
    // charset comes before it.
    QTest::newRow("script modifier") << QByteArray("sr_RS@latin") << QStringLiteral("sr-Latn-RS");
    QTest::newRow("script modifier after charset")
        << QByteArray("uz_UZ.UTF-8@cyrillic") << QStringLiteral("uz-Cyrl-UZ");
    QTest::newRow("euro modifier ignored") << QByteArray("de_DE@euro") << QStringLiteral("de-DE");
    QTest::newRow("unknown modifier ignored") << QByteArray("tt_RU@iqtelif") << QStringLiteral("tt-RU");
    QTest::newRow("valencia") << QByteArray("ca_ES.UTF-8@valencia") << QStringLiteral("ca-ES-valencia");
    QTest::newRow("saaho") << QByteArray("aa_ER@saaho") << QStringLiteral("ssy-ER");
    // 85 "x" characters must be refused with a null QString rather than converted.
    QTest::newRow("85 characters refused") << QByteArray(85, 'x') << QString();
}

void TestAnsi::windowsLocaleNames()
{
    QFETCH(QByteArray, unixName);
    QFETCH(QString, windowsName);
    // The view carries the explicit size, so the 85-byte row needs no terminator.
    QCOMPARE(qm::windowsLocaleName(std::string_view(unixName.constData(), unixName.size())), windowsName);
}

// The file holds lines of "unix-name page". Blank lines and lines starting with "#" are skipped.
void TestAnsi::codePageOfEveryLocaleName()
{
    // GetACP() of a Win32 program under Wine 8.0 with LC_ALL set to each name (the file
    // says how it was measured).
    QFile measured(QStringLiteral(QM_TEST_DATA "/codepages/wine-acp-by-lc-all.txt"));
    QVERIFY(measured.open(QIODevice::ReadOnly));
    int names = 0;
    QStringList differences;
    while (!measured.atEnd()) {
        // trimmed() removes the newline that readLine keeps, along with any surrounding blanks.
        const QByteArray line = measured.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        // Exactly one space between name and page: an extra space gives more than two parts and
        // fails here.
        QCOMPARE(parts.size(), 2);
        const QByteArray &name = parts[0];
        // Goes through both steps the program takes, Unix name to Windows name, then Windows name
        // to page.
        const unsigned page
            = qm::codePageOfLocale(qm::windowsLocaleName(std::string_view(name.constData(), name.size())));
        // Mismatches are collected rather than compared at once, so one failure lists every
        // differing name with both pages.
        if (page != parts[1].toUInt())
            differences.append(QString::fromLatin1(name + ' ' + parts[1] + ", here ") + QString::number(page));
        ++names;
    }
    QCOMPARE(differences, QStringList());
    // Requiring over 500 names keeps an empty or truncated file from passing with no differences.
    QVERIFY(names > 500);
}

void TestAnsi::chosenFromLocale_data()
{
    QTest::addColumn<bool>("installed"); // LOCPATH names the test's locales, else a folder of none
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<unsigned>("page");

    // Each as GetACP() of a Win32 program started under Wine 8.0 with the same variables
    // and locales.
    QTest::newRow("LANG") << true << Variables{{"LANG", "pl_PL.UTF-8"}} << 1250u;
    QTest::newRow("LC_CTYPE") << true << Variables{{"LC_CTYPE", "ru_RU.UTF-8"}} << 1251u;
    QTest::newRow("LC_CTYPE before LANG")
        << true << Variables{{"LANG", "pl_PL.UTF-8"}, {"LC_CTYPE", "el_GR.UTF-8"}} << 1253u;
    QTest::newRow("LC_ALL before both") << true
                                        << Variables{{"LANG", "pl_PL.UTF-8"},
                                                     {"LC_CTYPE", "el_GR.UTF-8"},
                                                     {"LC_ALL", "ja_JP.UTF-8"}}
                                        << 932u;
    // An empty LC_ALL is passed over, so LANG decides the page.
    QTest::newRow("empty LC_ALL counts as unset")
        << true << Variables{{"LANG", "pl_PL.UTF-8"}, {"LC_ALL", ""}} << 1250u;
    QTest::newRow("LC_MESSAGES plays no part")
        << true << Variables{{"LANG", "pl_PL.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}} << 1250u;
    // A C locale in LC_CTYPE still wins over LANG and gives 1252.
    QTest::newRow("LC_CTYPE=C before LANG") << true << Variables{{"LANG", "pl_PL.UTF-8"}, {"LC_CTYPE", "C"}} << 1252u;
    // Without the locale installed, LANG and LC_CTYPE fall back to 1252. LC_ALL is taken by its
    // name alone, giving 949 for Korean.
    QTest::newRow("LANG not installed") << false << Variables{{"LANG", "pl_PL.UTF-8"}} << 1252u;
    QTest::newRow("LC_CTYPE not installed") << false << Variables{{"LC_CTYPE", "ru_RU.UTF-8"}} << 1252u;
    QTest::newRow("LC_ALL not installed is taken by its name") << false << Variables{{"LC_ALL", "ko_KR.UTF-8"}} << 949u;
    // A locale with no ANSI page of its own gives 65001.
    QTest::newRow("LC_ALL of a locale without an ANSI page") << false << Variables{{"LC_ALL", "hi_IN"}} << 65001u;
    QTest::newRow("C.UTF-8") << false << Variables{{"LANG", "C.UTF-8"}} << 1252u;
    QTest::newRow("nothing set") << false << Variables{} << 1252u;
    QTest::newRow("unknown country") << false << Variables{{"LC_ALL", "pl_XX"}} << 1252u;
}

void TestAnsi::chosenFromLocale()
{
    QFETCH(bool, installed);
    QFETCH(Variables, variables);
    QFETCH(unsigned, page);
    // Without all four locales the installed rows cannot be tested, so the whole test is skipped.
    if (!m_locales.missing().isEmpty())
        QSKIP(qPrintable(m_locales.missing()));
    // startWith must report the row's page, and qm::ansiCodePage must agree with it.
    QCOMPARE(testlocales::startWith(installed ? m_locales.path() : m_locales.emptyPath(), variables), page);
    QCOMPARE(qm::ansiCodePage(), page);
}

// Starts under the Western page that cleanup leaves, then switches locale twice and checks that
// toAnsi and fromAnsi follow each switch.
void TestAnsi::toAnsiConvertsWithChosenPage()
{
    if (!m_locales.missing().isEmpty())
        QSKIP(qPrintable(m_locales.missing()));
    const QString polish = QStringLiteral(u"\u0141\u00F3d\u017A");
    // Under page 1252 Ł has only the best fit L and ź falls back to z, while ó is kept.
    QCOMPARE(qm::toAnsi(polish), QByteArray("L\xF3"
                                            "dz"));
    // The bare literal becomes a one-byte view. Under 1252, 0xA3 reads as U+00A3.
    QCOMPARE(qm::fromAnsi("\xA3"), QStringLiteral(u"\u00A3"));

    // After LANG=pl_PL, Ł and ź get their own bytes, and 0xA3 now reads as Ł.
    testlocales::startWith(m_locales.path(), {{"LANG", "pl_PL.UTF-8"}});
    QCOMPARE(qm::toAnsi(polish), QByteArray("\xA3\xF3"
                                            "d\x9F"));
    QCOMPARE(qm::fromAnsi("\xA3"), QStringLiteral(u"\u0141"));

    testlocales::startWith(m_locales.path(), {{"LANG", "ja_JP.UTF-8"}});
    // Under the Japanese page each of the two characters takes two bytes, and the four bytes read
    // back as the same two characters.
    QCOMPARE(qm::toAnsi(QStringLiteral(u"\u5C71\u7530")), QByteArray("\x8E\x52\x93\x63"));
    QCOMPARE(qm::fromAnsi("\x8E\x52\x93\x63"), QStringLiteral(u"\u5C71\u7530"));
}

// The test builds no QApplication, since the conversions need no event loop.
QTEST_APPLESS_MAIN(TestAnsi)
#include "tst_ansi.moc"
