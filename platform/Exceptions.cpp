/*
 * Passes exception messages to one replaceable display, which by default prints each message and a
 * newline to standard error in the local 8-bit encoding. guarded turns anything its handler throws
 * into such a message; an empty display drops them.
 */
#include "platform/Exceptions.h"

#include <cstdio>
#include <utility>

namespace qm {

namespace {

ExceptionDisplay &currentDisplay()
{
    static ExceptionDisplay display
        = [](const QString &message) { std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData()); };
    return display;
}

} // namespace

ExceptionDisplay setExceptionDisplay(ExceptionDisplay display)
{
    // Returns the display used before, so that a caller can put it back.
    return std::exchange(currentDisplay(), std::move(display));
}

void showException(const QString &message)
{
    if (currentDisplay())
        currentDisplay()(message);
}

void showException(const std::exception &e)
{
    showException(QString::fromUtf8(e.what()));
}

void guarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        showException(e);
    } catch (...) {
        showException(QStringLiteral("Unknown exception"));
    }
}

} // namespace qm
