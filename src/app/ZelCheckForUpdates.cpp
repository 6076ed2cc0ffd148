/*
 * Asks an update server for a short text answer and compares the version in it with the running
 * one. Each request goes through sendRequest() and ends in checkForUpdatesReplyReceived(), which
 * follows redirections, checks the answer and keeps its first three lines. A verbose check sends a
 * request and waits in a progress dialog for the outcome; a silent one sends nothing and judges
 * the lines kept from the last usable answer. Both then share the same comparison and result box.
 */
#include "ZelCheckForUpdates.h"
#include "core/util/Trace.h"

#include "core/config/Globals.h"
#include "shell/AppResources.h"

#include <QIcon>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QProgressDialog>
#include <QUrl>
#include <QWidget>

static const char productCode[] = "KSTBRSK02PCSTDX";

// Replaces the last three characters of the code by a suffix: "KSTBRSK02PCSTDX" gives
// "KSTBRSK02PCS_i386". The result names the file to request and must also be the first line of the
// answer.
QByteArray ZelCheckForUpdates::productIdFor(const QByteArray& code)
{
    return code.left(code.size() - 3) + "_i386";
}

ZelCheckForUpdates::ZelCheckForUpdates(QWidget* parent) : QObject(parent)
{
    initializeApplicationResources();
    resultBox.setWindowTitle(QStringLiteral("Check for updates"));
    resultBox.setWindowIcon(QIcon(QStringLiteral(":/zelStylesheet/logo-birdonly")));
    resultBox.setIconPixmap(QPixmap(QStringLiteral(":/zelStylesheet/error-icon")));
    resultBox.setStandardButtons(QMessageBox::Close);
    resultBox.setTextFormat(Qt::RichText);

    productId = productIdFor(productCode);
    // Without a configured address the url stays empty, which the request paths test before
    // sending.
    if (!updateServerAddress.isEmpty()) {
        QByteArray base = updateServerAddress.toUtf8();
        if (!base.endsWith('/'))
            base += '/';
        url = base + "files/sw_versions/" + productId;
    }

    connect(&periodicTimer, &QTimer::timeout, this, &ZelCheckForUpdates::checkForUpdatesSilent);
    connectionTimer.setSingleShot(true);
    connectionTimer.setInterval(10000);
    connect(&connectionTimer, &QTimer::timeout, this, &ZelCheckForUpdates::connectionTimeout);

    // The dialog belongs to the main window; reset() keeps it from showing
    // itself after its minimum duration and clears an earlier abort.
    progressDialog = new QProgressDialog(parent);
    progressDialog->reset();
    progressDialog->setWindowTitle(QStringLiteral("Check for updates"));
    progressDialog->setWindowModality(Qt::WindowModal);
    // An empty range shows a busy indicator, as the length of the wait is unknown.
    progressDialog->setRange(0, 0);
    // The dialog must stay until the reply handler accepts it or the user ends it.
    progressDialog->setAutoClose(false);
    progressDialog->setAutoReset(false);
    progressDialog->reset();
}

ZelCheckForUpdates::~ZelCheckForUpdates()
{
    // The parent may have deleted the dialog already; the pointer is then null and the delete does
    // nothing.
    delete progressDialog.data();
}

QNetworkReply* ZelCheckForUpdates::sendRequest(const QUrl& address, int redirections)
{
    QNetworkRequest request(address);
    // Redirections are followed here, with their own limits.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Made with the first request: the network manager starts Qt's network
    // configuration machinery (its own D-Bus thread), which a session that
    // never checks for updates does not need.
    if (!networkAccessManager) {
        networkAccessManager = new QNetworkAccessManager(this);
        connect(networkAccessManager, &QNetworkAccessManager::finished, this,
                &ZelCheckForUpdates::checkForUpdatesReplyReceived);
    }
    QNetworkReply* reply = networkAccessManager->get(request);
    // The count and the scheme travel with the reply, so the handler can judge a further
    // redirection without state shared between requests running at the same time.
    reply->setProperty("redirections", redirections);
    reply->setProperty("scheme", address.scheme());
    // Stops an overlong answer during the download. The abort finishes the reply with
    // OperationCanceledError, which the handler reports as an answer that is too long.
    auto bound = [reply](qint64 received, qint64) {
        if (received > maximumAnswerSize)
            reply->abort();
    };
    connect(reply, &QNetworkReply::downloadProgress, reply, bound);
    return reply;
}

void ZelCheckForUpdates::startPeriodicCheckForUpdates()
{
    if (!url.isEmpty()) {
        qCDebug(lcApp) << "ZelCheckForUpdates: requesting" << url;
        sendRequest(QUrl::fromEncoded(url), 0);
    }
    // Gives the request two seconds before its answer is judged. The repeating timer then runs the
    // silent check every 24 hours (24 x 60 x 60 x 1000 ms).
    QTimer::singleShot(2000, this, &ZelCheckForUpdates::checkForUpdatesSilent);
    periodicTimer.start(86400000);
}

void ZelCheckForUpdates::checkForUpdatesVerbose()
{
    checkForUpdates(false);
}

void ZelCheckForUpdates::checkForUpdatesSilent()
{
    qCDebug(lcApp) << "Checking for updates...";
    checkForUpdates(true);
}

void ZelCheckForUpdates::showBox(const QString& text)
{
    resultBox.setText(text);
    resultBox.exec();
}

void ZelCheckForUpdates::checkForUpdates(bool silent)
{
    if (!progressDialog)
        return;
    if (!silent) {
        if (url.isEmpty()) {
            showBox(QStringLiteral("No update server is configured for %1.")
                        .arg(applicationName.toHtmlEscaped()));
            return;
        }
        progressDialog->reset();
        progressDialog->setLabelText(QStringLiteral("Checking for updates..."));
        progressDialog->setCancelButtonText(QStringLiteral("Abort"));
        if (verboseReply)
            verboseReply->abort();
        // Must follow the abort above: aborting runs the reply handler for the old request, which
        // would otherwise leave Failed and its reason in the new check.
        verboseOutcome = Outcome::Pending;
        verboseFailure.clear();
        verboseReply = sendRequest(QUrl::fromEncoded(url), 0);
        connectionTimer.start();
        // Runs a nested event loop in which the answer arrives; the reply handler closes the
        // dialog once the outcome is set.
        progressDialog->exec();
        connectionTimer.stop();
        // The dialog can be destroyed together with its parent while the nested loop runs.
        if (!progressDialog)
            return;
        // An outcome still pending means that the dialog was closed without an answer, which
        // counts as an abort too.
        if (progressDialog->wasCanceled() || verboseOutcome == Outcome::Pending) {
            // Aborted by the user: forget the request, say nothing.
            if (verboseReply)
                verboseReply->abort();
            verboseReply = nullptr;
            progressDialog->reset();
            return;
        }
        progressDialog->reset();
        if (verboseOutcome == Outcome::Failed) {
            showBox(QStringLiteral("Unable to check for updates.<p>%1")
                        .arg(verboseFailure.toHtmlEscaped()));
            return;
        }
    }

    // Silent checks come here directly, verbose ones only after a usable answer. The stored id is
    // empty until a first usable answer has come.
    if (!productIdLine.isEmpty() && productIdLine == productId) {
        if (isRemoteVersionNewer()) {
            // The box runs its own event loop, so the periodic timer can fire while it is open;
            // this keeps a second notice from being started.
            if (resultBoxShown)
                return;
            // The box shows rich text, so what the server sent is escaped before it is put in.
            const QString version = QString::fromUtf8(versionLine).toHtmlEscaped();
            const QString address = QString::fromUtf8(downloadLine);
            const QString text = address.toHtmlEscaped();
            // Only a web address becomes a link: the answer must not hand a
            // file or another scheme to the desktop's opener.
            const QString scheme = QUrl(address).scheme().toLower();
            const QString shown =
                (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                    ? QStringLiteral("<a href=\"%1\">%1</a>").arg(text)
                    : text;
            resultBoxShown = true;
            showBox(QStringLiteral("Update available<p>Version <b>%1</b> can be downloaded "
                                   "from<p><b>%2</b>")
                        .arg(version, shown));
            resultBoxShown = false;
            return;
        }
    }
    if (silent)
        return;
    showBox(QStringLiteral("You are currently running the latest version of %1")
                .arg(applicationName.toHtmlEscaped()));
}

void ZelCheckForUpdates::checkForUpdatesReplyReceived(QNetworkReply* reply)
{
    reply->deleteLater();
    // Decided first, because the paths below clear or replace verboseReply.
    const bool isVerbose = (reply == verboseReply.data());
    // The outcome is stored before accept(), since checkForUpdates() reads it as soon as the
    // dialog closes. For a background request the reason is only logged, and lines kept from an
    // earlier answer remain.
    auto fail = [&](const QString& why) {
        qCDebug(lcApp) << "ZelCheckForUpdates:" << why;
        if (isVerbose) {
            verboseReply = nullptr;
            verboseOutcome = Outcome::Failed;
            verboseFailure = why;
            if (progressDialog && progressDialog->isVisible())
                progressDialog->accept();
        }
    };

    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (reply->error() == QNetworkReply::NoError && target.isValid()) {
        const int redirections = reply->property("redirections").toInt() + 1;
        // A redirection target may be relative, so it is resolved against the address that sent
        // it.
        const QUrl next = reply->url().resolved(target.toUrl());
        // The first request carries 0 and its first redirection makes 1, so exactly
        // maximumRedirections hops are followed.
        if (redirections > maximumRedirections)
            return fail(QStringLiteral("Too many redirections."));
        // Each hop is compared with the one before it, so the whole chain keeps the scheme of the
        // first request.
        if (next.scheme() != reply->property("scheme").toString())
            return fail(QStringLiteral("Redirection to another scheme refused."));
        QNetworkReply* followed = sendRequest(next, redirections);
        // The waiting dialog now depends on the new request; without this its answer would be
        // taken for a background one.
        if (isVerbose)
            verboseReply = followed;
        return;
    }

    if (reply->error() != QNetworkReply::NoError) {
        // A user's abort also ends with this error, but checkForUpdates() then returns without
        // showing the text.
        return fail(reply->error() == QNetworkReply::OperationCanceledError
                        ? QStringLiteral("The answer of the update server is too long.")
                        : reply->errorString());
    }

    // Asking for one byte beyond the limit tells an answer of exactly the permitted size from a
    // longer one.
    const QByteArray body = reply->read(maximumAnswerSize + 1);
    if (body.size() > maximumAnswerSize)
        return fail(QStringLiteral("The answer of the update server is too long."));
    const QList<QByteArray> lines = body.split('\n');
    // The id must match byte for byte, so a line ending in a carriage return is refused. Lines
    // after the third are ignored.
    if (lines.size() < 3 || lines.at(0) != productId)
        return fail(QStringLiteral("The update server gave no usable answer."));
    // Stored only after the checks, so the three lines always come from the same answer.
    productIdLine = lines.at(0);
    versionLine = lines.at(1);
    downloadLine = lines.at(2);
    if (isVerbose) {
        verboseReply = nullptr;
        verboseOutcome = Outcome::Usable;
        if (progressDialog && progressDialog->isVisible())
            progressDialog->accept();
    }
}

// Changes the text only: the request goes on, and a late answer still closes the dialog normally.
void ZelCheckForUpdates::connectionTimeout()
{
    if (progressDialog)
        progressDialog->setLabelText(QStringLiteral(
            "Connection Timeout. Check your internet connection and try again later"));
}

// Splits at the dots and counts a part that is no decimal number as 0: "6.3.x" gives 6, 3, 0.
static QList<int> versionComponents(const QByteArray& version)
{
    QList<int> components;
    for (const QByteArray& part : version.split('.')) {
        bool ok = false;
        int value = part.toInt(&ok, 10);
        components.append(ok ? value : 0);
    }
    return components;
}

// The first differing number among the first three decides, with missing ones taken as 0: 6.10 is
// newer than 6.9, and 6.3.1 newer than 6.3. If these are equal, a fourth number in the remote
// version decides: it is newer when the running version has none, or a smaller one.
bool ZelCheckForUpdates::isRemoteVersionNewer(const QByteArray& running, const QByteArray& remote)
{
    const QList<int> mine = versionComponents(running);
    const QList<int> theirs = versionComponents(remote);
    for (int i = 0; i < 3; ++i) {
        const int a = i < mine.size() ? mine.at(i) : 0;
        const int b = i < theirs.size() ? theirs.at(i) : 0;
        if (a != b)
            return b > a;
    }
    if (theirs.size() < 4)
        return false;
    return mine.size() < 4 || mine.at(3) < theirs.at(3);
}

bool ZelCheckForUpdates::isRemoteVersionNewer() const
{
    // The running version's two parts are joined as they stand, with no dot added between them.
    return isRemoteVersionNewer((versionMajorMinor + versionPatch).toUtf8(), versionLine);
}
