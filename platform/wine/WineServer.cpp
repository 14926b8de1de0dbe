/*
 * Finds the sockets a running wineserver of a prefix may listen on and checks whether any of them
 * takes a connection. wineServerSockets builds the candidates from the prefix folder's device and
 * inode numbers: under the folder a Debian-style "wineserver" file names, in $TMPDIR and then
 * /tmp, and last under /tmp/.wine-<uid>. wineServerRuns tries them in that order and stops at the
 * first one that accepts.
 */
#include "platform/wine/WineServer.h"

#include "platform/posix/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qm {

namespace {

// The folder that Debian's Wine names in the prefix's file "wineserver": a single name
// below the temporary folder, or nothing.
QByteArray debianServerFolder(const QByteArray &prefixDir)
{
    const QByteArray file = prefixDir + "/wineserver";
    // O_NOFOLLOW refuses a link in the file's place, and O_NONBLOCK keeps a FIFO there from
    // holding the open.
    const UniqueFd fd(::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.isOpen())
        return {};
    struct stat st;
    char name[256];
    ssize_t got = -1;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
        got = ::read(fd.get(), name, sizeof name);
    // An empty or failed read gives nothing, and so does a read that fills all 256 bytes, since
    // the name may be longer than the buffer.
    if (got <= 0 || size_t(got) == sizeof name)
        return {};
    QByteArray folder(name, qsizetype(got));
    while (folder.endsWith('\n'))
        folder.chop(1);
    if (folder.isEmpty() || folder == "." || folder == ".." || folder.contains('/') || folder.contains('\0'))
        return {};
    return folder;
}

QByteArray temporaryFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? QByteArray(tmp) : QByteArray("/tmp");
}

bool accepts(const QByteArray &socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed, so a path shorter than sun_path keeps a terminating NUL; a path of
    // sun_path's full size or longer is refused.
    if (size_t(socketPath.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.isOpen())
        return false;
    int result;
    do
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    // A listening server with a full queue of connections still runs.
    return result == 0 || errno == EAGAIN || errno == EINPROGRESS;
}

} // namespace

QByteArrayList wineServerSockets(const QByteArray &prefixDir)
{
    // Wine names the folder after the prefix folder itself, links followed.
    struct stat prefix;
    if (prefixDir.isEmpty() || ::stat(prefixDir.constData(), &prefix) != 0)
        return {};
    char serverFolder[64];
    // A device of 0x803 and an inode of 0x1a2b give "server-803-1a2b".
    std::snprintf(serverFolder, sizeof serverFolder, "server-%llx-%llx", static_cast<unsigned long long>(prefix.st_dev),
                  static_cast<unsigned long long>(prefix.st_ino));

    QByteArrayList sockets;
    const QByteArray debian = debianServerFolder(prefixDir);
    if (!debian.isEmpty()) {
        // The game may have been started with another temporary folder than this program.
        QByteArrayList roots{temporaryFolder()};
        // When $TMPDIR is unset or is /tmp, the same root is not tried twice.
        if (roots.first() != "/tmp")
            roots.append("/tmp");
        for (const QByteArray &root : roots)
            sockets.append(root + '/' + debian + '/' + serverFolder + "/socket");
    }
    sockets.append("/tmp/.wine-" + QByteArray::number(::getuid()) + '/' + serverFolder + "/socket");
    return sockets;
}

bool wineServerRuns(const QByteArray &prefixDir)
{
    for (const QByteArray &socket : wineServerSockets(prefixDir)) {
        if (accepts(socket))
            return true;
    }
    return false;
}

} // namespace qm
