#pragma once

// A stand-in for a prefix's wineserver: a listening Unix socket where Wine puts the
// server's socket, upstream ("/tmp/.wine-<uid>/server-<device>-<inode>/socket") or as
// Debian's Wine does (the prefix's file "wineserver" naming a folder of $TMPDIR). Made
// with the system calls; everything it made is removed again when it goes.

#include <QByteArray>
#include <QByteArrayList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class WineServerSocket final
{
public:
    enum class Layout { Upstream, Debian };
    enum class State { Listening, Stale }; // Stale: the socket of a server that was killed

    WineServerSocket(const QByteArray &prefixDir, Layout layout, State state = State::Listening)
    {
        struct stat prefix;
        if (::stat(prefixDir.constData(), &prefix) != 0)
            return;
        char server[64];
        std::snprintf(server, sizeof server, "server-%llx-%llx", static_cast<unsigned long long>(prefix.st_dev),
                      static_cast<unsigned long long>(prefix.st_ino));
        QByteArray root;
        if (layout == Layout::Upstream) {
            root = "/tmp/.wine-" + QByteArray::number(::getuid());
            if (::mkdir(root.constData(), 0700) == 0)
                m_made.prepend(root);
            else if (errno != EEXIST)
                return;
        } else {
            // Debian's Wine takes the temporary folder from $TMPDIR: this one is ours.
            if (!m_tmp.isValid())
                return;
            const char *old = std::getenv("TMPDIR");
            m_oldTmpdir = old ? std::optional<QByteArray>(old) : std::nullopt;
            ::setenv("TMPDIR", m_tmp.path().toLocal8Bit().constData(), 1);
            m_restoreTmpdir = true;
            m_nameFile = prefixDir + "/wineserver";
            const QByteArray name = "wine-Qm4test";
            const int fd = ::open(m_nameFile.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::write(fd, name.constData(), size_t(name.size())) != name.size() || ::close(fd) != 0)
                return;
            root = m_tmp.path().toLocal8Bit() + '/' + name;
            if (::mkdir(root.constData(), 0700) != 0)
                return;
            m_made.prepend(root);
        }
        const QByteArray folder = root + '/' + server;
        if (::mkdir(folder.constData(), 0700) != 0)
            return;
        m_made.prepend(folder);
        m_path = folder + "/socket";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(m_path.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, m_path.constData(), size_t(m_path.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return;
        m_made.prepend(m_path);
        if (::listen(m_fd, 16) != 0)
            return;
        if (state == State::Stale) {
            // A killed server leaves its socket behind, and nothing listens on it.
            ::close(m_fd);
            m_fd = -1;
        }
        m_ok = true;
    }

    ~WineServerSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        for (const QByteArray &path : m_made)
            ::remove(path.constData());
        if (!m_nameFile.isEmpty())
            ::unlink(m_nameFile.constData());
        if (m_restoreTmpdir) {
            if (m_oldTmpdir)
                ::setenv("TMPDIR", m_oldTmpdir->constData(), 1);
            else
                ::unsetenv("TMPDIR");
        }
    }
    WineServerSocket(const WineServerSocket &) = delete;
    WineServerSocket &operator=(const WineServerSocket &) = delete;

    bool isValid() const { return m_ok; }
    const QByteArray &path() const { return m_path; }

private:
    QTemporaryDir m_tmp;
    QByteArrayList m_made; // removed in this order: innermost first
    QByteArray m_nameFile;
    QByteArray m_path;
    std::optional<QByteArray> m_oldTmpdir;
    bool m_restoreTmpdir = false;
    int m_fd = -1;
    bool m_ok = false;
};
