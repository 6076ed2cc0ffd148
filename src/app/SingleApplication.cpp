/*
 * Uses a lock file to decide which process is the first one, and a local socket to carry lines of
 * text from later processes to it. The constructor fixes the names and tries the lock; only the
 * lock's holder opens the server. A later process calls sendMessage(), whose line reaches
 * receiveConnection() in the holder and leaves as messageReceived, which can in turn raise the
 * activation window.
 */
#include "SingleApplication.h"

#include "core/config/Globals.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWidget>

#include <unistd.h>

static QString sessionDirectory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

SingleApplication::SingleApplication(int& argc, char** argv, const QString& id)
    : QApplication(argc, argv)
{
    identifier = id;
    if (identifier.isEmpty())
        identifier = ::organizationName + QLatin1Char('-') + ::applicationName;
    // The identifier becomes part of a file name, so other characters, a slash included, turn into
    // underscores: "My App/2" gives "My_App_2".
    identifier.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    // The temporary directory is shared by every user: keep the names apart.
    const QString base = sessionDirectory() + QLatin1Char('/') + identifier + QLatin1Char('-') +
                         QString::number(::getuid());
    socketPath = base + QStringLiteral(".socket");

    lockFile = new QLockFile(base + QStringLiteral(".lock"));
    // A lock left by a process that no longer exists is taken over; a live
    // holder keeps it however old it is.
    lockFile->setStaleLockTime(0);
    // A timeout of 0 tries once without waiting. On failure the server stays null, which the
    // destructor allows for.
    ownsLock = lockFile->tryLock(0);
    if (!ownsLock)
        return;

    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed process would make listen() fail. Removing it must come
    // after the lock is won, or a second process would remove the socket of the running one.
    QLocalServer::removeServer(socketPath);
    if (server->listen(socketPath))
        connect(server, &QLocalServer::newConnection, this, &SingleApplication::receiveConnection);
}

SingleApplication::~SingleApplication()
{
    // The server goes before the lock. Were the lock released first, a new process could open its
    // own socket under the same name while this one is still closing.
    if (server) {
        server->close();
        delete server;
        server = nullptr;
    }
    delete lockFile; // unlocks
}

void SingleApplication::setActivationWindow(QWidget* w, bool activate)
{
    window = w;
    activateOnMessage = activate;
    if (activate)
        connect(this, &SingleApplication::messageReceived, this, &SingleApplication::activateWindow,
                Qt::UniqueConnection);
    else
        disconnect(this, &SingleApplication::messageReceived, this,
                   &SingleApplication::activateWindow);
}

void SingleApplication::activateWindow()
{
    if (!window)
        return;
    // Clears only the minimized flag, so a maximized window comes back maximized.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

bool SingleApplication::sendMessage(const QString& message, int timeoutMs)
{
    if (ownsLock)
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(message.toUtf8());
    // The receiver reads by line, so the newline ends the message; a text with line breaks inside
    // arrives as several messages.
    socket.write("\n");
    bool ok = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return ok;
}

void SingleApplication::receiveConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            // Messages are single lines; anything longer is not ours.
            while (socket->canReadLine()) {
                QByteArray line = socket->readLine(4096);
                emit messageReceived(QString::fromUtf8(line).trimmed());
            }
            // Only an unfinished line is left at this point; the limit keeps a peer that sends no
            // newline from filling the memory.
            if (socket->bytesAvailable() > 4096)
                socket->abort();
        });
    }
}
