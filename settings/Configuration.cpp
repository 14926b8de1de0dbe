#include "settings/Configuration.h"

#include "platform/FileSystem.h"
#include "platform/HexDigit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <new>

namespace qm {

std::string_view TextList::operator[](std::size_t i) const
{
    const std::size_t begin = i == 0 ? 0 : m_ends[i - 1];
    return std::string_view(m_data.data() + begin, m_ends[i] - begin);
}

void TextList::clear()
{
    m_data.clear();
    m_ends.clear();
}

void TextList::append(std::string_view text)
{
    // The end goes in first so that a failed append leaves the list as it was.
    m_ends.push_back(m_data.size() + text.size());
    try {
        m_data.append(text.data(), text.size());
    } catch (...) {
        m_ends.pop_back();
        throw;
    }
}

void TextList::reserve(std::size_t bytes, std::size_t entries)
{
    m_data.reserve(bytes);
    m_ends.reserve(entries);
}

namespace {

constexpr bool isBlank(char c)
{
    return c == ' ';
}

} // namespace

bool parseIntegerText(std::string_view text, std::int32_t &value)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (i == text.size())
        return false;

    std::size_t hexStart = std::string_view::npos;
    if (text[i] == '$' || text[i] == 'X' || text[i] == 'x')
        hexStart = i + 1;
    else if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'X' || text[i + 1] == 'x'))
        hexStart = i + 2;

    if (hexStart != std::string_view::npos) {
        if (hexStart == text.size())
            return false;
        std::uint32_t pattern = 0;
        int significant = 0;
        for (std::size_t j = hexStart; j < text.size(); ++j) {
            const int digit = hexDigitValue(text[j]);
            if (digit < 0)
                return false;
            if (significant > 0 || digit != 0) {
                if (++significant > 8)
                    return false;
            }
            pattern = (pattern << 4) | static_cast<std::uint32_t>(digit);
        }
        value = static_cast<std::int32_t>(pattern);
        return true;
    }

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    // The magnitude stops growing past the range so that long digit runs cannot overflow.
    const std::int64_t limit = negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit)
            return false;
    }
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

} // namespace qm

namespace {

enum class Kind { Text, Number, OnSwitch, OffSwitch };

struct Key
{
    std::string_view name;
    Kind kind;
    std::string Config::*text;
    std::int32_t Config::*number;
    bool Config::*flag;
};

constexpr Key textKey(std::string_view name, std::string Config::*member)
{
    return {name, Kind::Text, member, nullptr, nullptr};
}
constexpr Key numberKey(std::string_view name, std::int32_t Config::*member)
{
    return {name, Kind::Number, nullptr, member, nullptr};
}
constexpr Key onKey(std::string_view name, bool Config::*member)
{
    return {name, Kind::OnSwitch, nullptr, nullptr, member};
}
constexpr Key offKey(std::string_view name, bool Config::*member)
{
    return {name, Kind::OffSwitch, nullptr, nullptr, member};
}

// In the order the client compares them. A line's key text only grows, so two keys match
// on one line only when one begins the other: FILTER and FILTERALL, both switches. A
// line's value text thus serves one text or number key, or switches only.
constexpr Key kKeys[] = {
    textKey("HOST", &Config::Host),
    textKey("PORT", &Config::Port),
    offKey("FULLSCREEN", &Config::FullScreen),
    onKey("SKIPINTRO", &Config::SkipIntro),
    offKey("PAGEFLIPPING", &Config::PageFlipping),
    onKey("BLOCKTRANSFER", &Config::BlockTransfer),
    onKey("STAYONTOP", &Config::StayOnTop),
    offKey("SIZEABLE", &Config::Sizeable),
    onKey("STATICSPRITES", &Config::StaticSprites),
    onKey("STATICOBJECTS", &Config::StaticObjects),
    onKey("STATICTILES", &Config::StaticTiles),
    numberKey("LANGUAGE", &Config::Language),
    numberKey("KEYBOARD", &Config::Keyboard),
    offKey("FILTER", &Config::Filter),
    onKey("FILTERALL", &Config::FilterAll),
    offKey("SOUND", &Config::Sound),
    offKey("MUSIC", &Config::Music),
    offKey("SHOWBALOONS", &Config::ShowBaloons),
    offKey("SHOWSHADOWS", &Config::ShowShadows),
    offKey("HEARWHISPER", &Config::HearWhisper),
    offKey("INTERACTION", &Config::Interaction),
    onKey("LOGCHAT", &Config::LogChat),
    textKey("LOGFILE", &Config::LogFile),
};

constexpr std::size_t longestKey()
{
    std::size_t longest = 0;
    for (const Key &key : kKeys)
        longest = std::max(longest, key.name.size());
    return longest;
}

const Key *findKey(std::string_view keyText)
{
    for (const Key &key : kKeys) {
        if (key.name == keyText)
            return &key;
    }
    return nullptr;
}

constexpr bool isSwitchLetter(char c)
{
    return c == 'O' || c == 'N' || c == 'F';
}

// The memory that all value texts may hold at once: the text members and the value text of
// the line being read, its old buffer included while it grows. A real settings file holds
// values of a few bytes; only a line crafted to repeat "=" after a key comes near it, and
// reading ends there, as the game's reader ends where its memory runs out.
constexpr std::size_t kValueBudget = std::size_t(16) << 20;

// Makes room for `more` bytes after the line's value text; false when the budget (or the
// memory) has none. The room at least doubles, so that a growing line costs linear time,
// and is taken in a new string: a string's own growth may overshoot the budget.
bool makeRoom(const Config &config, std::string &value, std::size_t more)
{
    const std::size_t needed = value.size() + more;
    if (needed <= value.capacity())
        return true;
    const std::size_t held
        = value.capacity() + config.Host.capacity() + config.Port.capacity() + config.LogFile.capacity();
    if (held >= kValueBudget || needed > kValueBudget - held)
        return false;
    try {
        std::string grown;
        grown.reserve(std::min(std::max(needed, 2 * value.capacity()), kValueBudget - held));
        grown.append(value);
        value.swap(grown);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Applies one key line to the members; false when reading must end after it. Every "="
// compares the key text so far with the keys, and a match adds the rest of the line to
// the value text: a text or number key every byte of it, a switch its letters O, N and F.
// So a line like HOST==== matches at every "=" and its value text grows with the square of
// the line, within kValueBudget. A switch's value text reads ON or OFF only while it has
// at most three letters, so the letters ahead are counted once and it is built only
// while it stays that short.
bool applyLine(Config &config, std::string_view line)
{
    char keyText[longestKey()];
    std::size_t keySize = 0;
    std::string value;
    const Key *valueKey = nullptr;
    std::string switchValue;
    bool switchValueTooLong = false;
    std::size_t lettersAhead = 0;
    bool lettersCounted = false;
    bool goOn = true;

    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '=') {
            if (keySize == longestKey())
                break; // no key can match from here on
            keyText[keySize++] = c;
            if (lettersCounted && isSwitchLetter(c))
                --lettersAhead;
            continue;
        }
        const Key *key = findKey(std::string_view(keyText, keySize));
        if (!key)
            continue;
        const std::string_view rest = line.substr(i + 1);
        if (key->kind == Kind::Text || key->kind == Kind::Number) {
            if (!makeRoom(config, value, rest.size())) {
                goOn = false;
                break;
            }
            value.append(rest);
            valueKey = key;
            continue;
        }
        if (!lettersCounted) {
            lettersAhead = static_cast<std::size_t>(std::count_if(rest.begin(), rest.end(), isSwitchLetter));
            lettersCounted = true;
        }
        switchValueTooLong = switchValueTooLong || switchValue.size() + lettersAhead > 3;
        if (switchValueTooLong)
            continue; // it can never read ON or OFF again on this line
        if (lettersAhead > 0) {
            for (const char r : rest) {
                if (isSwitchLetter(r))
                    switchValue += r;
            }
        }
        if (key->kind == Kind::OnSwitch && switchValue == "ON")
            config.*key->flag = true;
        else if (key->kind == Kind::OffSwitch && switchValue == "OFF")
            config.*key->flag = false;
    }

    // Also when reading ends in this line, the member takes what its matches collected.
    if (valueKey && valueKey->kind == Kind::Text) {
        (config.*valueKey->text).swap(value);
    } else if (valueKey) {
        std::int32_t number = 0;
        if (!qm::parseIntegerText(value, number) || number < 0 || number > 3)
            number = 0;
        config.*valueKey->number = number;
    }
    return goOn;
}

bool screenBesideExecutable()
{
    // The program's own folder; without an application object, the process's image as
    // the system names it.
    QString executable = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                      : QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const qsizetype separator
        = std::max(executable.lastIndexOf(QLatin1Char('\\')), executable.lastIndexOf(QLatin1Char('/')));
    executable.truncate(separator + 1);
    return QFileInfo::exists(executable + QLatin1String("screen"));
}

} // namespace

Config::Config(const QString &folder, const qm::FileSystem &files)
{
    LogFile = "chatlog.txt";
    ReadSettings(folder, files);
    InitialMusic = Music;
    InitialSound = Sound;
    ScreenExists = screenBesideExecutable();
}

std::string Config::GetHost() const
{
    return Host;
}

std::int32_t Config::GetPort() const
{
    std::int32_t port = 0;
    return qm::parseIntegerText(Port, port) ? port : 8078;
}

// A line ends at a line feed and at the text's last byte. Raw lines keep every byte but
// carriage returns and line feeds; key lines drop blanks too and have a to z upper-cased.
// Raw lines never run ahead of the text, so they are written over it and the text's
// buffer becomes theirs. All room is taken first: the two lists cannot end up with
// different numbers of entries.
void Config::SplitLines(std::string &text, qm::TextList &rawLines, qm::TextList &keyLines)
{
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    rawLines.m_ends.reserve(lines);
    keyLines.m_ends.reserve(lines);
    std::string key(text.size(), '\0');

    std::size_t rawSize = 0;
    std::size_t keySize = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            text[rawSize++] = c;
            if (c != ' ')
                key[keySize++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        if (c == '\n' || i + 1 == text.size()) {
            rawLines.m_ends.push_back(rawSize);
            keyLines.m_ends.push_back(keySize);
        }
    }
    text.resize(rawSize);
    key.resize(keySize);
    rawLines.m_data.swap(text);
    keyLines.m_data.swap(key);
}

void Config::ReadSettings(const QString &folder, const qm::FileSystem &files)
{
    KeyLines.clear();
    RawLines.clear();

    try {
        std::string text;
        if (files.readWholeFile(folder + QStringLiteral("/config/setup.ini"), text))
            SplitLines(text, RawLines, KeyLines);
    } catch (const std::bad_alloc &) {
        return; // too large to hold: splitting takes all its room before it lists a line
    }

    for (std::size_t i = 0; i < KeyLines.size(); ++i) {
        if (!applyLine(*this, KeyLines[i]))
            return;
    }
}
