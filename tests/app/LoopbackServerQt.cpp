// The game server made with Qt Network, on systems whose Qt has it.

#include "LoopbackServer.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

namespace fixture {

// The listening server, the peers kept under OnAccept::Keep, and the port the system chose for the
// listener.
struct LoopbackServer::Data
{
    QTcpServer server;
    // A QPointer turns null once its socket is deleted, so a peer that has gone still counts as
    // closed rather than leaving a dangling pointer.
    QList<QPointer<QTcpSocket>> peers;
    quint16 port = 0;
};

LoopbackServer::LoopbackServer() : d(std::make_unique<Data>()) {}

LoopbackServer::~LoopbackServer() = default;

bool LoopbackServer::listen(const QString &address, OnAccept onAccept)
{
    // Port 0 lets the system pick a free port, which is read back just after.
    if (!d->server.listen(QHostAddress(address), 0))
        return false;
    d->port = d->server.serverPort();
    QObject::connect(&d->server, &QTcpServer::newConnection, &d->server, [this, onAccept] {
        // One newConnection signal can stand for several connections, so every pending one is
        // taken before returning.
        while (QTcpSocket *peer = d->server.nextPendingConnection()) {
            if (onAccepted)
                onAccepted();
            switch (onAccept) {
            case OnAccept::Keep:
                d->peers.append(peer);
                break;
            case OnAccept::Close:
                peer->disconnectFromHost();
                break;
            case OnAccept::Reset: {
                // Lingering on with a zero timeout makes the close abortive: the client sees a
                // reset instead of an orderly end.
                const linger hard{1, 0};
                ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                peer->abort();
                peer->deleteLater();
                break;
            }
            }
        }
    });
    return true;
}

void LoopbackServer::stopListening()
{
    d->server.close();
}

quint16 LoopbackServer::port() const
{
    return d->port;
}

int LoopbackServer::closedByClient() const
{
    int closed = 0;
    for (const QPointer<QTcpSocket> &peer : d->peers) {
        // A peer that was deleted or is no longer connected counts as closed by the client.
        if (!peer || peer->state() != QAbstractSocket::ConnectedState)
            ++closed;
    }
    return closed;
}

bool LoopbackServer::allClosedByClient() const
{
    for (const QPointer<QTcpSocket> &peer : d->peers) {
        // A zero wait lets a pending disconnect be noticed without blocking; a connected peer
        // still holding unread bytes does not make this false, and with no peers kept the answer
        // is true.
        if (peer && peer->state() == QAbstractSocket::ConnectedState && peer->bytesAvailable() == 0
            && !peer->waitForDisconnected(0))
            return false;
    }
    return true;
}

} // namespace fixture
