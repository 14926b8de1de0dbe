#include "platform/Ansi.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace qm {

namespace {

// One code page as the generated tables give it (see tools/codepages/make_tables.py).
struct CodePageTable
{
    unsigned page;
    const char16_t *singles; // the unit of each single byte
    const unsigned char *leadRanges; // first and last lead byte of each range
    std::size_t leadRangeBytes;
    const std::uint16_t *pairs; // the units of every lead and trail byte 01..FF, as runs
    std::size_t pairWords;
    char16_t pairDefault; // the unit of a pair the code page does not define
    const std::uint16_t *fits; // {unit, byte or lead * 256 + trail} where converting back
    std::size_t fitWords; // differs from reading the tables backwards
};

#include "platform/codepages/CodePage1250.inc"
#include "platform/codepages/CodePage1251.inc"
#include "platform/codepages/CodePage1252.inc"
#include "platform/codepages/CodePage1253.inc"
#include "platform/codepages/CodePage1254.inc"
#include "platform/codepages/CodePage1255.inc"
#include "platform/codepages/CodePage1256.inc"
#include "platform/codepages/CodePage1257.inc"
#include "platform/codepages/CodePage1258.inc"
#include "platform/codepages/CodePage874.inc"
#include "platform/codepages/CodePage932.inc"
#include "platform/codepages/CodePage936.inc"
#include "platform/codepages/CodePage949.inc"
#include "platform/codepages/CodePage950.inc"

constexpr const CodePageTable *Tables[] = {
    &Cp874,  &Cp1250, &Cp1251, &Cp1252, &Cp1253, &Cp1254, &Cp1255,
    &Cp1256, &Cp1257, &Cp1258, &Cp932,  &Cp936,  &Cp949,  &Cp950,
};

constexpr unsigned Utf8 = 65001;
constexpr std::uint16_t NoBytes = 0xFFFF; // no two-byte form has FF as its lead byte

// A code page read out of its table once, the first time it is used: every unit of every
// byte and pair, and the byte or pair of every code unit.
struct CodePage
{
    std::array<char16_t, 256> singles{};
    std::array<std::int16_t, 256> leadRow{}; // the lead byte's row in pairs, or -1
    std::vector<char16_t> pairs; // 256 units per lead byte, by trail byte
    std::vector<std::uint16_t> bytes; // 65536: a byte, or lead * 256 + trail

    explicit CodePage(const CodePageTable &table)
    {
        std::copy(table.singles, table.singles + 256, singles.begin());
        leadRow.fill(-1);
        std::vector<unsigned char> leads;
        for (std::size_t i = 0; i + 1 < table.leadRangeBytes; i += 2) {
            for (unsigned lead = table.leadRanges[i]; lead <= table.leadRanges[i + 1]; ++lead) {
                leadRow[lead] = std::int16_t(leads.size());
                leads.push_back((unsigned char)lead);
            }
        }
        pairs.assign(leads.size() * 256, table.pairDefault);
        std::size_t cell = 0;
        auto put = [&](char16_t unit) {
            pairs[(cell / 255) * 256 + cell % 255 + 1] = unit;
            ++cell;
        };
        for (std::size_t i = 0; i < table.pairWords;) {
            const std::uint16_t word = table.pairs[i];
            const unsigned count = word & 0x3FFF;
            switch (word & 0xC000) {
            case 0x0000: // consecutive units
                for (unsigned k = 0; k < count; ++k)
                    put(char16_t(table.pairs[i + 1] + k));
                i += 2;
                break;
            case 0x4000: // undefined pairs
                for (unsigned k = 0; k < count; ++k)
                    put(table.pairDefault);
                i += 1;
                break;
            default: // units listed one by one
                for (unsigned k = 0; k < count; ++k)
                    put(char16_t(table.pairs[i + 1 + k]));
                i += 1 + count;
                break;
            }
        }

        // Backwards: each unit to the first byte, else the first pair, that reads as it;
        // then what the system does otherwise (best fits, and "?" for what it lacks).
        bytes.assign(0x10000, NoBytes);
        for (unsigned byte = 0; byte < 256; ++byte) {
            if (leadRow[byte] < 0 && bytes[singles[byte]] == NoBytes)
                bytes[singles[byte]] = std::uint16_t(byte);
        }
        for (std::size_t row = 0; row < leads.size(); ++row) {
            for (unsigned trail = 1; trail < 256; ++trail) {
                const char16_t unit = pairs[row * 256 + trail];
                if (bytes[unit] == NoBytes)
                    bytes[unit] = std::uint16_t(leads[row] << 8 | trail);
            }
        }
        std::replace(bytes.begin(), bytes.end(), NoBytes, std::uint16_t('?'));
        for (std::size_t i = 0; i + 1 < table.fitWords; i += 2)
            bytes[table.fits[i]] = table.fits[i + 1];
    }

    QByteArray encode(const QString &text) const
    {
        QByteArray result;
        result.reserve(text.size());
        // Code unit by code unit: a surrogate pair is two characters the code page lacks.
        for (const QChar c : text) {
            const std::uint16_t value = bytes[c.unicode()];
            if (value > 0xFF)
                result.append(char(value >> 8));
            result.append(char(value & 0xFF));
        }
        return result;
    }

    QString decode(std::string_view in) const
    {
        QString result;
        result.reserve(qsizetype(in.size()));
        for (std::size_t i = 0; i < in.size(); ++i) {
            const auto byte = static_cast<unsigned char>(in[i]);
            const int row = leadRow[byte];
            // A lead byte reads with the next byte, unless it is the last or a zero byte.
            if (row >= 0 && i + 1 < in.size() && in[i + 1] != 0) {
                result.append(QChar(pairs[std::size_t(row) * 256 + static_cast<unsigned char>(in[++i])]));
            } else {
                result.append(QChar(singles[byte]));
            }
        }
        return result;
    }
};

const CodePage &codePage(unsigned page)
{
    static std::once_flag once[std::size(Tables)];
    static std::unique_ptr<CodePage> pages[std::size(Tables)];
    std::size_t index = 3; // 1252
    for (std::size_t i = 0; i < std::size(Tables); ++i) {
        if (Tables[i]->page == page)
            index = i;
    }
    std::call_once(once[index], [&] { pages[index] = std::make_unique<CodePage>(*Tables[index]); });
    return *pages[index];
}

// UTF-8 as the system converts with it: a surrogate pair is one character of four bytes,
// a lone half the replacement character.
QByteArray toUtf8(const QString &text)
{
    QByteArray result;
    result.reserve(text.size() * 3);
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t code = text.at(i).unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < size && text.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(char16_t(code), text.at(++i).unicode());
        else if (QChar::isSurrogate(code))
            code = 0xFFFD;
        if (code < 0x80) {
            result.append(char(code));
        } else if (code < 0x800) {
            result.append(char(0xC0 | code >> 6)).append(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            result.append(char(0xE0 | code >> 12)).append(char(0x80 | (code >> 6 & 0x3F)));
            result.append(char(0x80 | (code & 0x3F)));
        } else {
            result.append(char(0xF0 | code >> 18)).append(char(0x80 | (code >> 12 & 0x3F)));
            result.append(char(0x80 | (code >> 6 & 0x3F))).append(char(0x80 | (code & 0x3F)));
        }
    }
    return result;
}

// One character of UTF-8 from a lead byte at or above 0x80, its following bytes read from
// in at i on, as the system reads it: a malformed sequence is one replacement character,
// taking the following bytes that still fitted; one cut off by the end takes the rest.
char32_t nextUtf8(unsigned char lead, std::string_view in, std::size_t &i)
{
    const unsigned follow = lead >= 0xC2 && lead <= 0xDF   ? 1
                            : lead >= 0xE0 && lead <= 0xEF ? 2
                            : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                           : 0;
    constexpr char32_t Bad = 0xFFFD;
    if (follow == 0)
        return Bad;
    if (i + follow > in.size()) {
        i = in.size();
        return Bad;
    }
    auto part = [&](std::size_t at) { return char32_t(static_cast<unsigned char>(in[at]) ^ 0x80); };
    char32_t code = lead & (follow == 1 ? 0x1F : follow == 2 ? 0x0F : 0x07);
    const std::size_t end = i + follow;
    if (follow == 3) {
        if (part(end - 3) >= 0x40)
            return Bad;
        code = code << 6 | part(end - 3);
        ++i;
        if (code < 0x10)
            return Bad; // overlong
    }
    if (follow >= 2) {
        if (part(end - 2) >= 0x40)
            return Bad;
        code = code << 6 | part(end - 2);
        if (code >= (0x110000 >> 6))
            return Bad; // past the last character
        ++i;
        if (code < 0x20)
            return Bad; // overlong
        if (code >= (0xD800 >> 6) && code <= (0xDFFF >> 6))
            return Bad; // a surrogate
    }
    if (part(end - 1) >= 0x40)
        return Bad;
    code = code << 6 | part(end - 1);
    ++i;
    return code < 0x80 ? Bad : code;
}

QString fromUtf8(std::string_view in)
{
    QString result;
    result.reserve(qsizetype(in.size()));
    std::size_t i = 0;
    while (i < in.size()) {
        const auto byte = static_cast<unsigned char>(in[i++]);
        const char32_t code = byte < 0x80 ? char32_t(byte) : nextUtf8(byte, in, i);
        if (code >= 0x10000)
            result.append(QChar(QChar::highSurrogate(code))).append(QChar(QChar::lowSurrogate(code)));
        else
            result.append(QChar(char16_t(code)));
    }
    return result;
}

} // namespace

bool hasCodePage(unsigned page)
{
    return page == Utf8 || std::any_of(std::begin(Tables), std::end(Tables), [page](const CodePageTable *t) {
               return t->page == page;
           });
}

QByteArray toCodePage(unsigned page, const QString &text)
{
    if (page == Utf8)
        return toUtf8(text);
    return codePage(page).encode(text);
}

QString fromCodePage(unsigned page, std::string_view bytes)
{
    if (page == Utf8)
        return fromUtf8(bytes);
    return codePage(page).decode(bytes);
}

QByteArray toWindows1252(const QString &text)
{
    return toCodePage(1252, text);
}
QString fromWindows1252(std::string_view bytes)
{
    return fromCodePage(1252, bytes);
}

} // namespace qm
