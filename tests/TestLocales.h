#pragma once

// Locales for the tests that need the player's locale: made with localedef into a folder
// of the test's own (LOCPATH), never the machine's, and a program start under them.

#include "platform/Ansi.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace testlocales {

using Variables = std::vector<std::pair<QByteArray, QByteArray>>;

class Locales
{
public:
    // Makes each locale named "xx_YY.UTF-8" from the C library's sources; false, with the
    // reason in why, where that cannot be done here.
    bool make(const QStringList &names, QString *why)
    {
        const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
        if (localedef.isEmpty()) {
            *why = QStringLiteral("localedef (package locales) is not installed");
            return false;
        }
        if (!m_dir.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        for (const QString &name : names) {
            const QString source = name.section(QLatin1Char('.'), 0, 0);
            const QString charmap = name.section(QLatin1Char('.'), 1);
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            // localedef exits with 1 for mere warnings; what counts is the locale made.
            process.start(localedef,
                          {QStringLiteral("-i"), source, QStringLiteral("-f"), charmap, m_dir.filePath(name)});
            process.waitForFinished(120000);
            if (!QFileInfo::exists(m_dir.filePath(name + QStringLiteral("/LC_CTYPE")))) {
                *why = QStringLiteral("localedef could not make %1: %2")
                           .arg(name, QString::fromLocal8Bit(process.readAll()));
                return false;
            }
        }
        return true;
    }

    // The folder of the locales made; a folder with none, for a session whose locale is
    // not installed whatever the machine has.
    QByteArray path() const { return QFile::encodeName(m_dir.path()); }
    QByteArray emptyPath() const
    {
        QDir(m_dir.path()).mkdir(QStringLiteral("none"));
        return QFile::encodeName(m_dir.filePath(QStringLiteral("none")));
    }

private:
    QTemporaryDir m_dir;
};

#ifndef _WIN32
// The locales a suite makes once, before its first test, for the tests that start under
// them. Where they cannot be made here, missing() says why, and those tests skip.
class SuiteLocales
{
public:
    void make(const QStringList &names)
    {
        if (!m_locales.make(names, &m_missing) && m_missing.isEmpty())
            m_missing = QStringLiteral("the test's locales could not be made");
    }

    const QString &missing() const { return m_missing; }
    QByteArray path() const { return m_locales.path(); }
    QByteArray emptyPath() const { return m_locales.emptyPath(); }

private:
    Locales m_locales;
    QString m_missing;
};

// Sets the locale variables as a player's session would (LANG, LC_ALL and LC_* not given are
// unset; LOCPATH is locpath, unset when null) and chooses the code page as the program does
// when it starts.
inline unsigned startWith(const QByteArray &locpath, const Variables &variables)
{
    for (const char *name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_COLLATE", "LC_NUMERIC",
                             "LC_TIME", "LC_MONETARY", "LOCPATH"})
        qunsetenv(name);
    if (!locpath.isNull())
        qputenv("LOCPATH", locpath);
    for (const auto &[name, value] : variables)
        qputenv(name.constData(), value);
    return qm::chooseAnsiCodePage();
}

// Starts as a player whose locale is plain "C", in the Western code page (1252): where every
// test of a suite that changes the locale begins.
inline unsigned startInC()
{
    return startWith(QByteArray(), {{"LC_ALL", "C"}});
}
#endif

} // namespace testlocales

// Starts the running test in the player's locale `locale`, under which the program must choose
// code page `page`; the test skips where the suite's locales could not be made. On Windows the
// system chose its code page when the test started, and a test for another page skips.
#ifdef _WIN32
#define TESTLOCALES_START_IN(locales, locale, page) \
    do { \
        if (qm::ansiCodePage() != (page)) \
            QSKIP("the test runs in another code page"); \
    } while (false)
#else
#define TESTLOCALES_START_IN(locales, locale, page) \
    do { \
        if (!(locales).missing().isEmpty()) \
            QSKIP(qPrintable((locales).missing())); \
        QCOMPARE(testlocales::startWith((locales).path(), {{"LANG", (locale)}}), (page)); \
    } while (false)
#endif
