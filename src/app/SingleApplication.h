#pragma once

#include <QApplication>
#include <QPointer>

class QLockFile;
class QLocalServer;

// The application object that lets only one instance run per user session.
// The first instance holds a lock file in the user's runtime directory and
// listens on a local socket beside it; a later instance finds the lock held
// and reports that another instance is running. Both names derive from the
// organisation and application names (or an explicit identifier).
class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    SingleApplication(int& argc, char** argv, const QString& identifier = QString());
    ~SingleApplication() override;

    // True when another instance of the same identifier holds the lock.
    bool isRunning() const { return !ownsLock; }
    QString id() const { return identifier; }

    // The window raised and activated when a message arrives (if asked to).
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const { return window; }

    // Hands a text to the running instance; false when none takes it.
    bool sendMessage(const QString& message, int timeoutMs = 3000);

signals:
    void messageReceived(const QString& message);

public slots:
    void activateWindow();

private slots:
    void receiveConnection();

private:
    QString identifier;
    QString socketPath;
    QLockFile* lockFile = nullptr;
    QLocalServer* server = nullptr;
    bool ownsLock = false;
    QPointer<QWidget> window;
    bool activateOnMessage = false;
};
