#pragma once

// The connection test page as the player reads it: the four verdicts and the result text,
// and the texts the page shows, for the suites that drive its schedule.

#include "WindowFixture.h"

#include <QLabel>
#include <QPalette>
#include <QStringList>

namespace connection {

const QString Loopback = QStringLiteral("127.0.0.1");

const QString InProgress = QStringLiteral("test in progress..");
const QString Passed = QStringLiteral("passed");
const QString Failed = QStringLiteral("failed");
const QString Error = QStringLiteral("error");

const QString Waiting = QStringLiteral("Please wait for the test to finish");
const QString Unknown = QStringLiteral("Unknown problems, check your internet connection please..");
const QString NoInternet = QStringLiteral("There is something wrong with your internet connection");
const QString ServerNotFound = QStringLiteral("Your internet works fine, but the quenmar server was not found at all");
const QString AllWell = QStringLiteral("There is nothing wrong with your connection! If you are having troubles it is "
                                       "probably because the server is too busy/full at this moment..");

inline QString portMessage(const QString &host, const QString &port)
{
    return QStringLiteral("Server ") + host + QStringLiteral(" was found but port ") + port
           + QStringLiteral(" was not found, is this the correct port? also check if you are running a firewall!");
}

// A verdict as the player sees it: caption and font colour.
inline QString shown(const QLabel *label)
{
    return label->text() + QLatin1Char(' ') + label->palette().color(QPalette::WindowText).name().toUpper();
}

inline QString verdict(const QString &caption)
{
    const char *colour = caption == Passed ? "#008000" : caption == InProgress ? "#000000" : "#FF0000";
    return caption + QLatin1Char(' ') + QLatin1String(colour);
}

// The page's outputs: the four verdicts in row order, then the result text.
inline QStringList of(const TForm1 &form)
{
    return {shown(form.Label10), shown(form.Label19), shown(form.Label11), shown(form.Label12), form.Label13->text()};
}

inline QStringList expected(const QStringList &captions, const QString &result)
{
    QStringList expected;
    for (const QString &caption : captions)
        expected.append(verdict(caption));
    expected.append(result);
    return expected;
}

} // namespace connection
