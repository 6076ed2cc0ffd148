// The update check against a small HTTP server on 127.0.0.1.
#include "app/ZelCheckForUpdates.h"
#include "core/config/Globals.h"
#include "core/testutil/BoundedWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QProgressDialog>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace
{

// The defaults make a successful reply with an empty body, so a test sets just the fields that
// differ.
struct Answer {
    QByteArray status = "200 OK";
    // Holds whole header lines, each with its own CR LF, because serve() puts them straight before
    // the blank line that ends the head. An entry without that ending would merge with the blank
    // line and the body would be read as headers.
    QByteArray headers;
    QByteArray body;
    bool silent = false; // accept the request and never answer
};

// Looks up each complete request by its path in answers and notes the path in requested. It lives
// on the test's thread and works by signals, so it replies while an event loop turns, such as the
// progress dialog's or that of QTest::qWait.
class VersionServer : public QObject
{
public:
    VersionServer()
    {
        // No port is given, so the system picks a free one and base() reads it back afterwards.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this]() {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied here.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s]() { serve(s); });
                // The socket is deleted later and not at once, because it is still emitting the
                // signal that leads here.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // The address ends in a slash while productPath begins with one, so whoever joins them has to
    // drop one of the two.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()); }
    // Read when a request arrives, so a test can change or remove an entry between two checks by
    // the same checker.
    QHash<QByteArray, Answer> answers;
    // Paths in order of arrival, including those answered with 404 or not at all. The tests count
    // them to bound the number of requests.
    QList<QByteArray> requested;

private:
    void serve(QTcpSocket* s)
    {
        // A request may arrive in several pieces, so the bytes gather per socket until the blank
        // line that ends the head has come.
        QByteArray& buffer = pending[s];
        buffer += s->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // The path is the second word of the request line: "GET /hop1 HTTP/1.1" gives "/hop1".
        // Should there be no second word, value(1) gives an empty path, which is answered like an
        // unknown one.
        const QByteArray path = buffer.split(' ').value(1);
        // The map entry outlives the request, so it is emptied; otherwise later bytes under the
        // same socket pointer would be appended to a request already answered.
        buffer.clear();
        requested.append(path);
        const Answer a = answers.value(path, Answer{"404 Not Found", {}, "<html>no</html>", false});
        // The connection stays open without a reply, which leaves the client's own timeout to end
        // the wait.
        if (a.silent)
            return;
        s->write("HTTP/1.1 " + a.status +
                 "\r\nContent-Length: " + QByteArray::number(a.body.size()) +
                 "\r\nConnection: close\r\n" + a.headers + "\r\n" + a.body);
        // Closing this way still sends the bytes waiting in the socket, so the body is not cut
        // off.
        s->disconnectFromHost();
    }
    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> pending;
};

// The leading slash matches the path as it stands in the request line, which is what serve() looks
// up.
const QByteArray productPath = "/files/sw_versions/KSTBRSK02PCS_i386";

Answer ok(const QByteArray& body)
{
    Answer a;
    a.body = body;
    return a;
}

// The location may be a path on the same server, such as "/hop1", or a whole address with its own
// scheme.
Answer redirect(const QByteArray& location)
{
    Answer a;
    a.status = "302 Found";
    a.headers = "Location: " + location + "\r\n";
    return a;
}

} // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT
private:
    // Runs a check on demand; closes the result box and records its text,
    // or runs `onDialog` when the progress dialog is up.
    QString runVerbose(ZelCheckForUpdates& checker,
                       std::function<void(QProgressDialog*)> onDialog = nullptr)
    {
        // Stays empty when no result box appears, and the timeout test relies on that to tell a
        // cancelled check from an answered one.
        QString shown;
        QTimer poll;
        bool dialogHandled = false;
        // The check's progress dialog runs its own event loop until the
        // answer comes: one that never ends it is cancelled after a bound,
        // and the test fails saying so instead of waiting forever.
        QElapsedTimer running;
        running.start();
        bool overdue = false;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&]() {
            // The overdue flag lets the cancel happen once, while later ticks still close a result
            // box.
            if (!overdue && running.elapsed() > 30000 && checker.dialog()->isVisible()) {
                overdue = true;
                checker.dialog()->cancel();
            }
            // The box is looked at before the dialog, so a finished check is recorded and closed
            // even when an onDialog callback was given but has not run.
            if (checker.box()->isVisible()) {
                shown = checker.box()->text();
                checker.box()->done(QMessageBox::Close);
            } else if (onDialog && !dialogHandled && checker.dialog()->isVisible()) {
                // Set before the callback runs, so that it is called once per check even if it
                // waits for a while or leaves the dialog visible.
                dialogHandled = true;
                onDialog(checker.dialog());
            }
        });
        // The timer has to run before the check starts, because the call below does not return
        // while the dialog is up, and nothing else would close the windows meanwhile.
        poll.start();
        checker.checkForUpdatesVerbose();
        // Gives a box that opens just after the call returns time to appear. Either the timer
        // takes its text during this wait or the lines below do.
        QTest::qWait(20);
        if (checker.box()->isVisible()) {
            shown = checker.box()->text();
            checker.box()->done(QMessageBox::Close);
        }
        // Reported once the check has returned. qFail marks the test as failed but does not leave
        // the function, so the caller still gets its text.
        if (overdue)
            QTest::qFail("the progress dialog was still up after 30 s; cancelled", __FILE__,
                         __LINE__);
        return shown;
    }

private slots:
    void initTestCase()
    {
        // Together the two parts make the running version 1.0.0, against which the answers below
        // count as newer (1.0.1), same (1.0.0) or older (0.9.9). The application name shows up in
        // the expected text for the latest version.
        versionMajorMinor = QStringLiteral("1.0");
        versionPatch = QStringLiteral(".0");
        applicationName = QStringLiteral("kestrovane Quorvel");
    }

    void versionComparison_data()
    {
        QTest::addColumn<QByteArray>("remote");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch") << QByteArray("1.0.1") << true;
        QTest::newRow("older") << QByteArray("0.5.0") << false;
        QTest::newRow("same") << QByteArray("1.0.0") << false;
        QTest::newRow("fourth") << QByteArray("1.0.0.1") << true;
        // A shorter version is judged by the parts it has: 2.0 beats 1.0.0 on its first part,
        // while 1.0 agrees in both of its parts and is not newer.
        QTest::newRow("major short") << QByteArray("2.0") << true;
        QTest::newRow("short same") << QByteArray("1.0") << false;
        QTest::newRow("short older") << QByteArray("0") << false;
        // A part that is not a number never makes a version newer.
        QTest::newRow("letters") << QByteArray("1.x.0") << false;
        QTest::newRow("fifth ignored") << QByteArray("1.0.0.0.7") << true;
        QTest::newRow("minor") << QByteArray("1.1") << true;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void versionComparison()
    {
        QFETCH(QByteArray, remote);
        QFETCH(bool, newer);
        QCOMPARE(ZelCheckForUpdates::isRemoteVersionNewer("1.0.0", remote), newer);
        // These two pairs do not depend on the row: with the first three parts equal, the fourth
        // decides in both directions.
        QVERIFY(!ZelCheckForUpdates::isRemoteVersionNewer("1.0.0.3", "1.0.0.2"));
        QVERIFY(ZelCheckForUpdates::isRemoteVersionNewer("1.0.0.3", "1.0.0.4"));
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // A usable answer has the product name, the version and the download address on three
        // lines. Rows starting with this line therefore vary what follows it.
        const QByteArray id = "KSTBRSK02PCS_i386\n";
        QTest::newRow("newer") << id + "1.0.1\nhttp://example.org/get\n"
                               << "Update available<p>Version <b>1.0.1</b> can be downloaded "
                                  "from<p><b><a href=\"http://example.org/get\">"
                                  "http://example.org/get</a></b>";
        // The address here has no newline after it, and the answer is still usable.
        QTest::newRow("same") << id + "1.0.0\nhttp://example.org/get"
                              << "You are currently running the latest version of kestrovane "
                                 "Quorvel";
        QTest::newRow("older") << id + "0.9.9\nhttp://example.org/get"
                               << "You are currently running the latest version of kestrovane "
                                  "Quorvel";
        QTest::newRow("short answer") << id + "1.0.1"
                                      << "Unable to check for updates.<p>The "
                                         "update server gave no usable answer.";
        QTest::newRow("wrong product") << QByteArray("OTHER_i386\n2.0.0\nhttp://x\n")
                                       << "Unable to check for updates.<p>The update server "
                                          "gave no usable answer.";
        // Lines must end in a bare newline: three otherwise good lines ending in CR LF are
        // refused.
        QTest::newRow("carriage returns")
            << QByteArray("KSTBRSK02PCS_i386\r\n2.0.0\r\nhttp://x\r\n")
            << "Unable to check for updates.<p>The update server gave no usable answer.";
        // Quotes and angle brackets become entities in both the link target and the visible text.
        // Without that, the quote would close the href attribute and the rest would be read as
        // markup.
        QTest::newRow("escaped address")
            << id + "2.0.0\nhttp://x/\"><script>alert(1)</script>\n"
            << "Update available<p>Version <b>2.0.0</b> can be downloaded from<p><b><a "
               "href=\"http://x/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">http://x/"
               "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</a></b>";
        // Only a web address becomes a link: a click must not hand a file or
        // another scheme from the answer to the desktop's opener.
        QTest::newRow("file address")
            << id + "2.0.0\nfile:///home/user/setup.desktop\n"
            << "Update available<p>Version <b>2.0.0</b> can be downloaded from<p><b>"
               "file:///home/user/setup.desktop</b>";
        // The ampersand is escaped for the markup, while %20 stays as it was sent and is not
        // decoded to a blank.
        QTest::newRow("https address")
            << id + "2.0.0\nhttps://example.org/get?a=1&b=%20\n"
            << "Update available<p>Version <b>2.0.0</b> can be downloaded from<p><b><a "
               "href=\"https://example.org/get?a=1&amp;b=%20\">https://example.org/get?a=1&amp;"
               "b=%20</a></b>";
        // The first three lines would do on their own, so it is the length alone that gets this
        // answer refused.
        QTest::newRow("too long") << id + "2.0.0\nhttp://x\n" + QByteArray(40000, 'a')
                                  << "Unable to check for updates.<p>The answer of the update "
                                     "server is too long.";
    }
    void answers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        VersionServer server;
        server.answers[productPath] = ok(body);
        // The address is a global and each server gets its own port, so it is set anew before the
        // checker is made.
        updateServerAddress = server.base();
        QMainWindow owner;
        ZelCheckForUpdates checker(&owner);
        // mid(1) drops the leading slash of productPath, since base() already ends in one.
        QCOMPARE(checker.requestAddress(), (server.base() + productPath.mid(1)).toUtf8());
        QCOMPARE(runVerbose(checker), expected);
        QVERIFY(!checker.dialog()->isVisible());
    }

    void errorPageKeepsGoodAnswer()
    {
        VersionServer server;
        server.answers[productPath] = ok("KSTBRSK02PCS_i386\n1.2.0\nhttp://example.org/get\n");
        updateServerAddress = server.base();
        QMainWindow owner;
        ZelCheckForUpdates checker(&owner);
        QVERIFY(runVerbose(checker).startsWith("Update available"));
        server.answers.remove(productPath); // 404 from now on
        // The 404 has an HTML body, which must neither be taken for an answer nor replace the
        // version kept from the first check.
        QVERIFY(runVerbose(checker).startsWith("Unable to check for updates."));
        QCOMPARE(checker.keptVersion(), QByteArray("1.2.0"));
        // the daily look still finds the kept answer
        QString shown;
        // Armed before the silent look, because that call shows the box and returns after it is
        // closed; the shot fires inside it. The text is compared straight after the call, with no
        // other wait in between.
        QTimer::singleShot(50, [&]() {
            shown = checker.box()->text();
            checker.box()->done(QMessageBox::Close);
        });
        QMetaObject::invokeMethod(&checker, "checkForUpdatesSilent");
        QVERIFY(shown.startsWith("Update available"));
    }

    void redirections_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("loop");
        QTest::addColumn<QByteArray>("finalLocation");
        QTest::addColumn<QString>("expected");
        // Five redirections are followed and the sixth is refused, so these two rows mark both
        // sides of the limit.
        QTest::newRow("chain of 5") << 5 << false << QByteArray() << "Update available";
        QTest::newRow("chain of 6") << 6 << false << QByteArray()
                                    << "Unable to check for updates.<p>Too many redirections.";
        QTest::newRow("loop") << 1 << true << QByteArray()
                              << "Unable to check for updates.<p>Too many redirections.";
        QTest::newRow("other scheme")
            << 1 << false << QByteArray("ftp://127.0.0.1/x")
            << "Unable to check for updates.<p>Redirection to another scheme refused.";
    }
    void redirections()
    {
        QFETCH(int, hops);
        QFETCH(bool, loop);
        QFETCH(QByteArray, finalLocation);
        QFETCH(QString, expected);
        VersionServer server;
        QByteArray from = productPath;
        // Links the paths one after the other: with hops = 2 the product path leads to /hop1 and
        // /hop1 to /hop2. Afterwards from holds the last path, whose answer is chosen below.
        for (int i = 1; i <= hops; ++i) {
            QByteArray to = "/hop" + QByteArray::number(i);
            server.answers[from] = redirect(to);
            from = to;
        }
        if (loop)
            server.answers[from] = redirect(productPath);
        else if (!finalLocation.isEmpty())
            server.answers[from] = redirect(finalLocation);
        else
            server.answers[from] = ok("KSTBRSK02PCS_i386\n3.0.0\nhttp://example.org/\n");
        updateServerAddress = server.base();
        QMainWindow owner;
        ZelCheckForUpdates checker(&owner);
        QVERIFY2(runVerbose(checker).startsWith(expected), qPrintable(expected));
        // One first request plus the allowed redirections. In the chain of 6 the checker asks for
        // the product path and /hop1 to /hop5, six requests, and must stop before /hop6.
        QVERIFY(server.requested.size() <= ZelCheckForUpdates::maximumRedirections + 1);
    }

    void timeoutAbortThenAnotherCheck()
    {
        VersionServer server;
        Answer hang;
        hang.silent = true;
        server.answers[productPath] = hang;
        updateServerAddress = server.base();
        QMainWindow owner;
        ZelCheckForUpdates checker(&owner);
        // A short limit in milliseconds keeps the wait for the silent server brief.
        checker.setConnectionTimeout(100);
        QString label;
        const QString shown = runVerbose(checker, [&](QProgressDialog* d) {
            QV_TRY_VERIFY(d->labelText().startsWith("Connection Timeout"),
                          QStringLiteral("the silent server's check did not time out (label %1)")
                              .arg(d->labelText()),
                          20000);
            // The text is copied before the cancel, while the dialog still shows it, and compared
            // after the check has returned.
            label = d->labelText();
            d->cancel();
        });
        QCOMPARE(label, QStringLiteral("Connection Timeout. Check your internet connection and "
                                       "try again later"));
        // Cancelling after the timeout ends the check without a result box.
        QVERIFY(shown.isEmpty());
        // The abort does not silence the next check.
        server.answers[productPath] = ok("KSTBRSK02PCS_i386\n1.0.0\nhttp://example.org/\n");
        QVERIFY(runVerbose(checker).startsWith("You are currently running the latest version"));
    }

    void startupRequestAndSilentLook()
    {
        VersionServer server;
        server.answers[productPath] = ok("KSTBRSK02PCS_i386\n1.0.7\nhttp://example.org/\n");
        updateServerAddress = server.base();
        QMainWindow owner;
        ZelCheckForUpdates checker(&owner);
        QString shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&]() {
            if (checker.box()->isVisible()) {
                shown = checker.box()->text();
                checker.box()->done(QMessageBox::Close);
            }
        });
        // The timer closes the box whenever it comes up, so the silent look cannot block the waits
        // below.
        poll.start(20);
        checker.startPeriodicCheckForUpdates();
        QV_TRY_COMPARE(checker.keptVersion(), QByteArray("1.0.7"),
                       "the start-up check did not keep the server's version", 20000);
        QV_TRY_VERIFY(
            shown.startsWith("Update available"),
            "the silent look 2 s after start did not show the newer version (shown: " + shown + ")",
            20000);
        // The silent look works from the answer kept at start-up, so the server sees a single
        // request.
        QCOMPARE(server.requested.size(), 1);
    }

    void noServerNoRequest()
    {
        // Earlier tests leave the address of a server that is gone by now in this global.
        updateServerAddress.clear();
        QMainWindow owner;
        ZelCheckForUpdates checker(&owner);
        QVERIFY(checker.requestAddress().isEmpty());
        checker.startPeriodicCheckForUpdates();
        const QString shown = runVerbose(checker);
        QVERIFY(shown.startsWith("No update server is configured"));
        QVERIFY(!checker.dialog()->isVisible());
    }
};

// The dialogs are widgets, so the test needs the full application object that this macro creates.
QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
