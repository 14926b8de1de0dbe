#include "platform/wine/HostFileSystem.h"

#include "platform/Ansi.h"
#include "platform/posix/FileCalls.h"
#include "platform/wine/WineServer.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

HostFileSystem::HostFileSystem(WinePrefix prefix) : m_prefix(std::move(prefix)) {}

bool HostFileSystem::exists(const QString &path) const
{
    const std::optional<QByteArray> host = m_prefix.toHostPath(path);
    struct stat st;
    return host && ::stat(host->constData(), &st) == 0;
}

bool HostFileSystem::readWholeFile(const QString &path, std::string &contents) const
{
    contents.clear();
    const std::optional<QByteArray> host = m_prefix.toHostPath(path);
    if (!host)
        return false;
    // Without O_NONBLOCK a pipe in the file's place would hold the open until some other
    // program writes to it; a regular file reads the same either way.
    const UniqueFd file(::open(host->constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.isOpen())
        return false;
    struct stat st;
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    // The size is where reading starts, not a promise: read on to the end, so that a file
    // that grows or shrinks meanwhile, or reports no size at all, still reads whole.
    std::string data;
    data.resize(st.st_size > 0 ? size_t(st.st_size) : 0);
    size_t filled = 0;
    for (;;) {
        // Once the buffer is full it usually holds the whole file: whatever more there is
        // is looked for in a small buffer, so that the end of a file of the size it
        // reported costs no second, larger copy of it.
        char more[4096];
        const bool full = filled == data.size();
        const ssize_t got
            = full ? ::read(file.get(), more, sizeof more) : ::read(file.get(), &data[filled], data.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        if (full)
            data.append(more, size_t(got));
        filled += size_t(got);
    }
    data.resize(filled);
    contents = std::move(data);
    return true;
}

bool HostFileSystem::listFolder(const QString &folder, const std::function<void(const QByteArray &name)> &entry) const
{
    const std::optional<QByteArray> host = m_prefix.toHostPath(folder);
    if (!host)
        return false;
    const UniqueFd dir = openFolder(*host);
    if (!dir.isOpen())
        return false;
    // While the listing is open, deleting in this folder goes through it: no path is
    // resolved again for each of thousands of entries.
    // Whether the prefix's wineserver runs is asked once for the whole listing.
    const OpenListing previous
        = std::exchange(m_listing, OpenListing{folder, dir.get(), wineServerRuns(QFile::encodeName(m_prefix.dir()))});
    struct Restore
    {
        OpenListing &listing;
        OpenListing previous;
        ~Restore() { listing = std::move(previous); }
    } restore{m_listing, previous};
    return forEachEntryName(dir.get(), [&entry](const char *name) { entry(QByteArray(name)); });
}

namespace {

// Wine shows a file without any write permission as read-only, from its mode bits alone
// (whoever asks, root included), and its DeleteFile fails on such a file.
bool readOnlyUnderWine(const struct stat &st)
{
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

enum class Use { Free, InUse, Unknown };

// Whether another open file description holds the regular file `fd` refers to: a write
// lease is refused while there is one. Where no lease can be asked for (not the file's
// owner without CAP_LEASE, a file system without leases), nothing can be told.
Use useOf(int fd)
{
    // A lease broken by another opener meanwhile would signal this process; SIGURG is
    // ignored unless handled, where SIGIO would end the process.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return Use::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0)
        return Use::Free; // held until `fd` is closed: no one opens the file meanwhile
    return errno == EAGAIN || errno == EBUSY ? Use::InUse : Use::Unknown;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Deletes `name` in the folder `dir` as Wine's DeleteFile would, or refuses as it would:
// - a folder, or a symbolic link to one, is a folder in Wine's view and is never deleted;
// - a symbolic link to nothing is not even listed under Wine;
// - a pipe, a socket or a device cannot be deleted through Wine;
// - a file without write permission is read-only;
// - Wine opens the file for reading to delete it: one the player may not read is denied;
// - a regular file that a program of the prefix holds open is in use. Only the prefix's
//   wineserver hands out such handles, so while none runs (`serverRuns` false) no file is
//   in use in Wine's sense, whoever else has it open.
// A symbolic link to a file is removed as a link: its target decides whether it is
// read-only, readable or in use, as Wine opens the file it names, but the target itself
// is never deleted (Wine would delete the target and leave the link).
bool deleteAsWine(int dir, const char *name, bool serverRuns)
{
    struct stat entry;
    if (::fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(entry.st_mode))
        return false;
    struct stat target = entry;
    if (S_ISLNK(entry.st_mode) && ::fstatat(dir, name, &target, 0) != 0)
        return false;
    if (!S_ISREG(target.st_mode) || readOnlyUnderWine(target))
        return false;
    if (!serverRuns) {
        // The effective ids decide, as for Wine's open. The player's own file that its
        // owner may read needs no further look.
        const bool ownReadable = target.st_uid == ::geteuid() && (target.st_mode & S_IRUSR) != 0;
        if (!ownReadable && ::faccessat(dir, name, R_OK, AT_EACCESS) != 0)
            return false;
        return ::unlinkat(dir, name, 0) == 0;
    }

    // O_NONBLOCK: a file someone else holds a lease on refuses at once instead of waiting.
    // O_NOFOLLOW unless it is a link: an entry swapped for a link meanwhile is not followed.
    // An open that fails for any reason is refused: not readable (Wine's "access denied"),
    // leased by another program, or swapped meanwhile.
    const int follow = S_ISLNK(entry.st_mode) ? 0 : O_NOFOLLOW;
    const UniqueFd file(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | follow));
    if (!file.isOpen())
        return false;
    struct stat opened;
    if (::fstat(file.get(), &opened) != 0 || !sameFile(opened, target))
        return false; // the name changed under us: leave it to a later clean
    if (useOf(file.get()) == Use::InUse)
        return false;
    return ::unlinkat(dir, name, 0) == 0;
}

// Whether a Windows path ending in `name` names a DOS device under Wine: the part before
// the first dot or colon, trailing blanks dropped, is one of the devices' names, in any case.
bool dosDeviceName(const QString &name)
{
    qsizetype end = 0;
    while (end < name.size() && name.at(end) != QLatin1Char('.') && name.at(end) != QLatin1Char(':'))
        ++end;
    while (end > 0 && name.at(end - 1) == QLatin1Char(' '))
        --end;
    const QString base = name.left(end).toLower();
    static const QStringList devices{QStringLiteral("aux"), QStringLiteral("con"),    QStringLiteral("nul"),
                                     QStringLiteral("prn"), QStringLiteral("conin$"), QStringLiteral("conout$")};
    if (devices.contains(base))
        return true;
    return base.size() == 4 && (base.startsWith(QLatin1String("com")) || base.startsWith(QLatin1String("lpt")))
           && base.at(3) >= QLatin1Char('1') && base.at(3) <= QLatin1Char('9');
}

// Whether the Windows program, under Wine, can delete the entry `name` by the name it is
// given for it. It lists folders through the ANSI C runtime, which gives it each name in
// the player's ANSI code page, and deletes by that name; Wine turns it back into the name
// on disk. That fails for a name that is not UTF-8 (each bad byte comes as "?"), one with
// a character the code page lacks (it comes as a best-fit letter or "?", which names
// nothing or nothing Windows can open), and for names Windows cannot open whatever the
// code page: with a wildcard or separator ("?", "*", "<", ">", "|", double quote,
// backslash) or a control character, ending in a dot or a blank (Windows drops those), or
// naming a DOS device ("nul.qmf"). A colon is no obstacle under Wine.
bool nameableUnderWine(const QByteArray &name)
{
    const bool ascii = std::all_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) < 0x80; });
    const QString text = QString::fromUtf8(name);
    // Every ANSI code page has ASCII as it is: only other names need the round trip.
    if (!ascii) {
        if (text.toUtf8() != name)
            return false;
        const QByteArray ansi = toAnsi(text);
        if (fromAnsi(std::string_view(ansi.constData(), size_t(ansi.size()))) != text)
            return false;
    }
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || QStringLiteral("?*<>|\"\\").contains(c))
            return false;
    }
    if (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(' ')))
        return false;
    return !dosDeviceName(text);
}

} // namespace

bool HostFileSystem::deleteFile(const QString &folder, const QByteArray &name) const
{
    // A listed name is one entry of the folder; anything else would reach elsewhere.
    if (name.isEmpty() || name.contains('/') || name.contains('\0'))
        return false;
    if (!nameableUnderWine(name))
        return false;
    if (m_listing.fd >= 0 && m_listing.folder == folder)
        return deleteAsWine(m_listing.fd, name.constData(), m_listing.serverRuns);
    const std::optional<QByteArray> host = m_prefix.toHostPath(folder);
    if (!host)
        return false;
    const UniqueFd dir = openFolder(*host);
    return dir.isOpen() && deleteAsWine(dir.get(), name.constData(), wineServerRuns(QFile::encodeName(m_prefix.dir())));
}

} // namespace qm
