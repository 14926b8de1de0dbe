/*
 * Turns a Unix locale name into a Windows one, and finds the code page of a Windows locale name in
 * a generated table. windowsLocaleName keeps the language, maps a script modifier to its script
 * code, drops the charset and puts the country after the script. codePageOfLocale falls back to
 * 1252 for any name not in the table.
 */
#include "platform/Ansi.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace qm {

namespace {

struct LocaleCodePage
{
    const char *name;
    unsigned page;
};

constexpr LocaleCodePage Locales[] = {
#include "platform/codepages/LocaleCodePages.inc"
};

// A locale modifier that names a script, and the script's code in a Windows name.
struct Script
{
    const char *modifier;
    const char *code;
};

constexpr Script Scripts[] = {
    {"arabic", "-Arab"},     {"chakma", "-Cakm"},   {"cherokee", "-Cher"}, {"cyrillic", "-Cyrl"},
    {"devanagari", "-Deva"}, {"gurmukhi", "-Guru"}, {"javanese", "-Java"}, {"latin", "-Latn"},
    {"mongolian", "-Mong"},  {"syriac", "-Syrc"},   {"tifinagh", "-Tfng"}, {"tibetan", "-Tibt"},
    {"vai", "-Vaii"},        {"yi", "-Yiii"},
};

} // namespace

QString windowsLocaleName(std::string_view unixName)
{
    // Unix: language[_country][.charset][@modifier]; Windows: language[-script][-country].
    if (unixName.size() >= 85)
        return QString();
    // The first separator ends the language; a name with none is taken whole, so "de" gives "de".
    const std::size_t first = unixName.find_first_of("_.@");
    if (first == std::string_view::npos) {
        if (unixName == "C" || unixName == "POSIX")
            return QStringLiteral("en-US");
        return QString::fromLatin1(unixName.data(), qsizetype(unixName.size()));
    }
    std::string name(unixName.substr(0, first));
    std::string_view rest = unixName.substr(first);
    std::string_view country;
    bool hasCountry = false;
    if (rest.front() == '_') {
        rest.remove_prefix(1);
        const std::size_t end = rest.find_first_of(".@");
        country = rest.substr(0, end);
        hasCountry = true;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // Only an '@' after the charset leaves anything to read: "de_DE.UTF-8" ends here with nothing
    // left.
    if (!rest.empty() && rest.front() == '.') {
        const std::size_t at = rest.find('@'); // the charset plays no part
        rest = at == std::string_view::npos ? std::string_view() : rest.substr(at);
    }
    std::string extra;
    if (!rest.empty()) {
        const std::string_view modifier = rest.substr(1);
        const auto script = std::find_if(std::begin(Scripts), std::end(Scripts),
                                         [&](const Script &s) { return modifier == s.modifier; });
        // For example "sr_RS@latin" gives "sr-Latn" and then "sr-Latn-RS", and "ca_ES@valencia"
        // gives "ca-ES-valencia" with the variant after the country; "saaho" replaces the language
        // itself, so "aa_ER@saaho" gives "ssy-ER".
        if (script != std::end(Scripts))
            name += script->code;
        else if (modifier == "saaho")
            name = "ssy";
        else if (modifier == "valencia")
            extra = "-valencia";
        // other modifiers ("euro") change nothing
    }
    if (hasCountry)
        name.append("-").append(country);
    name += extra;
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

unsigned codePageOfLocale(QStringView windowsName)
{
    const QByteArray key = windowsName.toString().toLower().toLatin1();
    // The binary search needs the included table sorted by name in byte order; it stops at the
    // first entry whose name is not below the lowercased key.
    const auto found
        = std::lower_bound(std::begin(Locales), std::end(Locales), key,
                           [](const LocaleCodePage &entry, const QByteArray &k) { return k > entry.name; });
    if (found != std::end(Locales) && key == found->name)
        return found->page;
    return 1252;
}

} // namespace qm
