#pragma once

// Talks to a running program over its local control socket, as the end-to-end tests drive it.

#include <QByteArray>
#include <QLocalSocket>
#include <QString>

namespace apptest {

// Sends a request to the program listening on server and gives its answer: "mode", "modal" and "busy" are
// answered with what they ask, any other request with "sent" once the program has queued it, so that requests
// sent one after the other run in that order, and before a signal sent after the answer. Empty when the
// program does not answer. A program busy on a loaded machine may take a while to answer.
inline QByteArray AskProgram(const QString& server, const QByteArray& request) {
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(500))
        return {};
    socket.write(request + "\n");
    socket.waitForBytesWritten(1000);
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(20000))
            return {};
    return socket.readLine().trimmed();
}

} // namespace apptest
