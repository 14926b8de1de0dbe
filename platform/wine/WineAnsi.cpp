#include "platform/Ansi.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace qm {

namespace {

std::atomic<unsigned> chosen{0};

} // namespace

unsigned chooseAnsiCodePage()
{
    // As Wine's start-up does: the C library's LC_CTYPE from the environment, which a
    // locale not installed leaves at "C"; for "C" the name in LC_ALL, installed or not.
    const char *set = std::setlocale(LC_CTYPE, "");
    if (!set)
        set = std::setlocale(LC_CTYPE, "C");
    const char *name = set;
    if (!name || !*name || std::strcmp(name, "C") == 0) {
        name = std::getenv("LC_ALL");
        if (!name || !*name)
            name = nullptr;
    }
    const unsigned page = name ? codePageOfLocale(windowsLocaleName(name)) : 1252;
    chosen = page;
    return page;
}

unsigned ansiCodePage()
{
    unsigned page = chosen;
    return page ? page : chooseAnsiCodePage();
}

QByteArray toAnsi(const QString &text) { return toCodePage(ansiCodePage(), text); }
QString fromAnsi(std::string_view bytes) { return fromCodePage(ansiCodePage(), bytes); }

} // namespace qm
