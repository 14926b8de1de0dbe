#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <string_view>

namespace qm {

// The game is a Windows program of the system's ANSI code page: its settings file, the
// account names it reads from the registry and the identity string that support decodes
// are bytes of that code page. On Windows it is the system's own; under Wine, the one Wine
// gives a program from the Unix locale when it starts (chooseAnsiCodePage). A character
// the code page lacks becomes its best-fit letter where Windows has one (L with stroke
// becomes "L" in the Western code page), else "?"; each half of a surrogate pair is a
// character of its own, as Windows converts it.
//
// toAnsi, fromAnsi, ansiCodePage and chooseAnsiCodePage are implemented once per system:
// platform/wine/WineAnsi.cpp on Linux, platform/windows/WindowsAnsi.cpp on Windows (chosen
// in platform/CMakeLists.txt); the tables below are shared (CodePages.cpp,
// LocaleCodePages.cpp).
QByteArray toAnsi(const QString &text);
QString fromAnsi(std::string_view bytes);

// The code page toAnsi and fromAnsi convert with.
unsigned ansiCodePage();

// The conversion of one code page by tables of our own, made from the system's conversion
// (best-fit letters included): 874 (Thai), 1250 to 1258, 932 (Japanese), 936 (Simplified
// Chinese), 949 (Korean), 950 (Traditional Chinese), and 65001 (UTF-8, the page of a locale
// that has no ANSI code page). Any other page converts as 1252.
bool hasCodePage(unsigned codePage);
QByteArray toCodePage(unsigned codePage, const QString &text);
QString fromCodePage(unsigned codePage, std::string_view bytes);

// The Western code page (Windows-1252).
QByteArray toWindows1252(const QString &text);
QString fromWindows1252(std::string_view bytes);

// The Windows locale name Wine makes of a Unix locale name ("pl_PL.UTF-8" is "pl-PL",
// "sr_RS@latin" is "sr-Latn-RS", "C" and "POSIX" are "en-US"); empty for a name Wine
// refuses (85 characters or more).
QString windowsLocaleName(std::string_view unixName);
// The ANSI code page of a Windows locale, by its name in any case: 65001 for a locale
// without one, and 1252, that of "en-US", for a name the system does not know.
unsigned codePageOfLocale(QStringView windowsName);

#ifndef _WIN32
// The code page Wine gives a program that starts now: that of the locale of LC_CTYPE as
// the C library sets it from the environment (LC_ALL, else LC_CTYPE, else LANG; a locale
// that is not installed counts as "C"), or, where that is "C", of the name in LC_ALL as it
// stands; 1252 where there is none. Chosen once when the program starts; calling it again
// chooses anew, as a new start would. The process's own LC_CTYPE stays as it was.
unsigned chooseAnsiCodePage();
#endif

} // namespace qm
