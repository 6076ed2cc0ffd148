#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
#include <QProgressDialog>
class QWidget;

// Asks the update server for the current version of the program, keeps the
// answer and tells the user when a newer version is available: a request at
// start-up and on each "Check for updates", a look at the kept answer 2 s
// after start-up and then once a day.
class ZelCheckForUpdates : public QObject
{
    Q_OBJECT
public:
    explicit ZelCheckForUpdates(QWidget* parent);
    ~ZelCheckForUpdates() override;

    bool isRemoteVersionNewer() const;
    // Compares dot-separated decimal versions (missing components read as 0).
    static bool isRemoteVersionNewer(const QByteArray& running, const QByteArray& remote);

    static QByteArray productIdFor(const QByteArray& productCode);
    QByteArray requestAddress() const { return url; }
    QByteArray keptProductId() const { return productIdLine; }
    QByteArray keptVersion() const { return versionLine; }
    QByteArray keptDownloadAddress() const { return downloadLine; }
    QProgressDialog* dialog() const { return progressDialog; }
    QMessageBox* box() { return &resultBox; }
    // Connection time-out of a check on demand (10 s unless changed).
    void setConnectionTimeout(int ms) { connectionTimer.setInterval(ms); }

    // Size limit of an answer and the longest redirection chain followed.
    static constexpr qint64 maximumAnswerSize = 16 * 1024;
    static constexpr int maximumRedirections = 5;

public slots:
    void startPeriodicCheckForUpdates();
    void checkForUpdatesSilent();
    void checkForUpdatesVerbose();

private slots:
    void checkForUpdates(bool silent);
    void checkForUpdatesReplyReceived(QNetworkReply* reply);
    void connectionTimeout();

private:
    enum class Outcome { Pending, Usable, Failed };

    QNetworkReply* sendRequest(const QUrl& address, int redirections);
    void showBox(const QString& text);

    QNetworkAccessManager* networkAccessManager = nullptr;
    QTimer connectionTimer;
    QPointer<QProgressDialog> progressDialog;
    QMessageBox resultBox;
    QByteArray productIdLine;
    QByteArray versionLine;
    QByteArray downloadLine;
    bool resultBoxShown = false;
    QTimer periodicTimer;
    QByteArray url;
    QByteArray productId;

    QPointer<QNetworkReply> verboseReply; // the request of the check on demand
    Outcome verboseOutcome = Outcome::Pending;
    QString verboseFailure;
};
