#include "platform/Ansi.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <string>

namespace qm {

namespace {

std::atomic<unsigned> chosen{0};

} // namespace

unsigned chooseAnsiCodePage()
{
    // As Wine's start-up does: the C library's LC_CTYPE from the environment, which a
    // locale not installed leaves at "C"; for "C" the name in LC_ALL, installed or not.
    // The process keeps the LC_CTYPE it had (Qt may have set it to a UTF-8 one).
    const char *current = std::setlocale(LC_CTYPE, nullptr);
    const std::string kept = current ? current : "C";
    const char *set = std::setlocale(LC_CTYPE, "");
    std::string name = set ? set : "C";
    std::setlocale(LC_CTYPE, kept.c_str());
    if (name.empty() || name == "C") {
        const char *all = std::getenv("LC_ALL");
        name = all ? all : "";
    }
    const unsigned page = name.empty() ? 1252 : codePageOfLocale(windowsLocaleName(name));
    chosen = page;
    return page;
}

unsigned ansiCodePage()
{
    unsigned page = chosen;
    return page ? page : chooseAnsiCodePage();
}

QByteArray toAnsi(const QString &text)
{
    return toCodePage(ansiCodePage(), text);
}
QString fromAnsi(std::string_view bytes)
{
    return fromCodePage(ansiCodePage(), bytes);
}

} // namespace qm
