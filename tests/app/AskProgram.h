#pragma once

// Talks to a running program over its local control socket, as the end-to-end tests drive it.

#include <QByteArray>
#include <QLocalSocket>
#include <QString>

namespace apptest {

// The requests the program answers: its mode, the caption of its modal window, whether a job runs.
inline bool Answered(const QByteArray& request) {
    return request == "mode" || request == "modal" || request == "busy";
}

// Sends a request to the program listening on server. "mode", "modal" and "busy" are answered; any other
// request is only sent, and "sent" says so. Empty when the program does not answer.
inline QByteArray AskProgram(const QString& server, const QByteArray& request) {
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(500))
        return {};
    socket.write(request + "\n");
    socket.waitForBytesWritten(1000);
    if (!Answered(request))
        return "sent";
    if (!socket.waitForReadyRead(3000))
        return {};
    return socket.readLine().trimmed();
}

} // namespace apptest
