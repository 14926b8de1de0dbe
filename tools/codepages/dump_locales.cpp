// Prints the ANSI code page that a program gets when the system locale has a given name:
// for every locale name the system lists (specific and neutral ones, alternative sorts
// included) and every further name read from the standard input, one a line, one line
// "<name> <code page>". A name the system does not know is left out (such a system
// locale is English (United States), code page 1252); so is a locale without a locale
// identifier of its own, which a system locale cannot be either; 65001 (UTF-8) stands for
// a locale without an ANSI code page. A plain Win32 program, run on Windows or under Wine.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <set>
#include <string>

namespace {

std::set<std::wstring> names;

BOOL CALLBACK addLocale(LPWSTR name, DWORD, LPARAM)
{
    if (name[0])
        names.insert(name);
    return TRUE;
}

} // namespace

int main()
{
    _setmode(_fileno(stdout), _O_BINARY);
    if (!EnumSystemLocalesEx(addLocale, LOCALE_ALL, 0, nullptr))
        return 1;
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        line[std::strcspn(line, "\r\n")] = 0;
        if (line[0])
            names.insert(std::wstring(line, line + std::strlen(line)));
    }
    for (const std::wstring &name : names) {
        // The system locale takes the language of the locale the name leads to: an alias
        // ("tg-TJ") gives the language of the locale it stands for in its low 16 bits.
        const LANGID language = LANGIDFROMLCID(LocaleNameToLCID(name.c_str(), 0));
        if (language == 0 || language == LANG_USER_DEFAULT || language == LOCALE_CUSTOM_UNSPECIFIED)
            continue;
        DWORD codePage = 0;
        GetLocaleInfoW(MAKELCID(language, SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&codePage), sizeof codePage / sizeof(WCHAR));
        std::printf("%ls %lu\n", name.c_str(), static_cast<unsigned long>(codePage ? codePage : 65001));
    }
    return 0;
}
