// Start-up, refusals, normal close and the single instance, each in a child
// process of this test (the program's own start-up run in it) against a
// generated configuration directory. The child answers every message box
// itself and prints its text, so the parent can check what the user saw.
#include "app/Startup.h"
#include "core/config/Globals.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

// ---- child side -----------------------------------------------------------

static bool isChild()
{
    return qEnvironmentVariableIsSet("QV_STARTUP_CHILD");
}

// For a person to look at: QV_CHILD_SCREENSHOT=<file.png> grabs the screen
// (run under Xvfb with the xcb platform) once the main window is shown, with
// the menu QV_CHILD_OPEN_MENU (a title) opened.
static void takeScreenshot(QWidget* window)
{
    const QString file = qEnvironmentVariable("QV_CHILD_SCREENSHOT");
    if (file.isEmpty())
        return;
    window->resize(1100, 720);
    window->move(0, 0);
    const QString menuTitle = qEnvironmentVariable("QV_CHILD_OPEN_MENU");
    QTimer::singleShot(800, window, [window, file, menuTitle]() {
        if (auto* main = qobject_cast<QMainWindow*>(window))
            for (QAction* a : main->menuBar()->actions())
                if (a->text() == menuTitle && a->menu())
                    a->menu()->popup(
                        main->mapToGlobal(main->menuBar()->actionGeometry(a).bottomLeft() +
                                          QPoint(0, main->menuBar()->y())));
        QTimer::singleShot(
            500, window, [file]() { QGuiApplication::primaryScreen()->grabWindow(0).save(file); });
    });
}

// The window's device pixel ratio, its logical DPI (what text is sized by)
// and the device pixel ratio of the status bar's logo picture.
static void reportScale(QWidget* window)
{
    qreal logo = 0;
    if (auto* main = qobject_cast<QMainWindow*>(window))
        for (QLabel* label : main->statusBar()->findChildren<QLabel*>())
            if (label->pixmap() && !label->pixmap()->isNull())
                logo = label->pixmap()->devicePixelRatio();
    std::printf("SCALE:%g %d %g\n", window->devicePixelRatioF(), window->logicalDpiY(), logo);
}

// QV_CHILD_CLOSE_WHEN_SHOWN: the main window is closed as soon as it is
// shown, while the start-up still handles events of its own before the
// program's event loop runs (the splash waits for the window to be on
// screen; on a busy machine for a second or more), as a user may do then.
class CloseWhenShown : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->inherits("MainWindow")) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, static_cast<QWidget*>(watched), &QWidget::close);
        }
        return false;
    }
};

static void childHooks()
{
    if (!isChild())
        return;
    auto* timer = new QTimer(qApp);
    // Held by the timer's connection, which ends with the application.
    struct State {
        QStringList quitAnswers;
        QElapsedTimer shownAt;
        bool closing = false;
    };
    const auto state = std::make_shared<State>();
    state->quitAnswers =
        qEnvironmentVariable("QV_CHILD_QUIT_ANSWERS", "Yes").split(QLatin1Char(','));
    QStringList* quitAnswers = &state->quitAnswers;
    QElapsedTimer* shownAt = &state->shownAt;
    bool* closing = &state->closing;
    QObject::connect(timer, &QTimer::timeout, [=]() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!box->isVisible() || box->property("answered").toBool())
                return;
            box->setProperty("answered", true);
            std::printf("BOX:%s\n", qPrintable(box->text()));
            std::fflush(stdout);
            QAbstractButton* button = box->buttons().value(0);
            if (box->text() == QLatin1String("Do you really want to quit?")) {
                const QString answer = quitAnswers->isEmpty() ? "Yes" : quitAnswers->takeFirst();
                button = box->button(answer == "No" ? QMessageBox::No : QMessageBox::Yes);
            }
            QTimer::singleShot(0, button, &QAbstractButton::click);
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->inherits("MainWindow") || !w->isVisible())
                continue;
            if (!shownAt->isValid()) {
                shownAt->start();
                std::printf("MAINWINDOW\n");
                if (qEnvironmentVariableIsSet("QV_CHILD_REPORT_LOOK"))
                    std::printf("LOOK:%d %s\n", !qApp->styleSheet().isEmpty(),
                                qPrintable(QFontInfo(QFont("WalkWay SemiBold")).family()));
                if (qEnvironmentVariableIsSet("QV_CHILD_REPORT_SCALE"))
                    reportScale(w);
                std::fflush(stdout);
                takeScreenshot(w);
            }
            const QString stopFile = qEnvironmentVariable("QV_CHILD_STOP_FILE");
            const int keepMs = qEnvironmentVariableIsSet("QV_CHILD_SCREENSHOT") ? 2500 : 300;
            const bool stop =
                stopFile.isEmpty() ? shownAt->elapsed() > keepMs : QFile::exists(stopFile);
            // One close at a time, as a user gives it: a second one posted
            // while the first waits for its answer would ask again once the
            // window is gone. After "No" the window is still shown, and the
            // next tick asks again.
            if (stop && !*closing && !QApplication::activeModalWidget()) {
                *closing = true;
                QTimer::singleShot(0, w, [w, closing, state]() {
                    w->close();
                    *closing = false;
                });
            }
        }
    });
    timer->start(20);
    if (qEnvironmentVariableIsSet("QV_CHILD_CLOSE_WHEN_SHOWN"))
        qApp->installEventFilter(new CloseWhenShown(qApp));
}
Q_COREAPP_STARTUP_FUNCTION(childHooks)

static int runChild(int argc, char** argv)
{
    const QString conf = qEnvironmentVariable("QV_CHILD_CONF");
    configurationDirectory = conf;
    stylesheetDirectory = conf;
    firmwareDirectory = conf + QStringLiteral("/xbee_firmware");
    // A shell's "ulimit -f": the signal at the limit keeps its default here.
    const qint64 limit = qEnvironmentVariableIntValue("QV_CHILD_FILE_SIZE_LIMIT");
    if (limit > 0) {
        struct rlimit r;
        ::getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = rlim_t(limit);
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    return runApplication(argc, argv);
}

// ---- parent side ----------------------------------------------------------

// Busy loops on every core the run has, for as long as the object lives:
// the program then starts and ends as on a machine shared by several builds.
// More loops than cores would starve it on a small runner instead.
class MachineLoad
{
public:
    // The cores this process may run on: its affinity, which a CI runner or
    // taskset narrows (QThread::idealThreadCount counts the machine's).
    static int cores()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0)
            return qMax(1, CPU_COUNT(&set));
        return qMax(1, QThread::idealThreadCount());
    }

    explicit MachineLoad(int threads)
    {
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([this]() {
                while (!done.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~MachineLoad()
    {
        done = true;
        for (std::thread& t : workers)
            t.join();
    }

private:
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
};

struct Run {
    int exitCode = -1;
    QStringList lines;
    QString errors; // standard error
};

class TestStartup : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir home;
    QString conf;

    static bool encrypt(const QByteArray& plain, const QString& target)
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("plain");
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(plain);
        f.close();
        return QProcess::execute(QStringLiteral(QV_TEST_ENCRYPTER), {source, target}) == 0;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QV_STARTUP_CHILD", "1");
        env.insert("QV_CHILD_CONF", conf);
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    QProcess* start(const QProcessEnvironment& env)
    {
        auto* p = new QProcess(this);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(QCoreApplication::applicationFilePath(), QStringList());
        return p;
    }

    // Waits (bounded) for the child to end; one still running is killed and
    // the test fails saying so.
    Run finish(QProcess* p)
    {
        Run r;
        if (!p->waitForFinished(60000)) {
            p->kill();
            p->waitForFinished(10000);
            QTest::qFail("the child was still running 60 s after its start; killed", __FILE__,
                         __LINE__);
        }
        r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
        r.lines = QString::fromUtf8(p->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        r.errors = QString::fromLocal8Bit(p->readAllStandardError());
        delete p;
        return r;
    }

    QString logText() const
    {
        QFile f(home.filePath(".kestrovane/quorvel_messages.log"));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

    static void copyTree(const QString& from, const QString& to)
    {
        QDir().mkpath(to);
        const QDir source(from);
        for (const QFileInfo& entry :
             source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString target = to + "/" + entry.fileName();
            if (entry.isDir())
                copyTree(entry.filePath(), target);
            else
                QFile::copy(entry.filePath(), target);
        }
    }

    void freshConfiguration()
    {
        QDir(conf).removeRecursively();
        copyTree(QStringLiteral(QV_TEST_CONF_DIR), conf);
        QDir().mkpath(conf + "/xbee_firmware");
        QDir(home.filePath(".kestrovane")).removeRecursively();
        QDir(home.filePath("config")).removeRecursively();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        conf = home.filePath("conf");
        QDir().mkpath(home.filePath("runtime"));
        QFile::setPermissions(home.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void init() { freshConfiguration(); }

    void refusals_data()
    {
        QTest::addColumn<QString>("remove");
        QTest::addColumn<QByteArray>("loggerConfiguration");
        QTest::addColumn<QString>("box");
        QTest::newRow("no log configuration")
            << "MessageLogger.zel" << QByteArray() << "Unable to Initialize Log File";
        QTest::newRow("log value not converting")
            << QString() << QByteArray("LOGGER_FILE_SIZE = lots\n")
            << "Unable to Initialize Log File";
        QTest::newRow("log not openable")
            << QString() << QByteArray("LOGGER_DIRECTORY = /proc/no/such/place\n")
            << "Unable to Open Log File";
        QTest::newRow("no global parameters") << "ZEL_parameters.zel" << QByteArray()
                                              << "Error initializing local software parameters";
        QTest::newRow("no firmware directory")
            << "xbee_firmware" << QByteArray() << "Error opening AT command file directory";
    }
    void refusals()
    {
        QFETCH(QString, remove);
        QFETCH(QByteArray, loggerConfiguration);
        QFETCH(QString, box);
        if (!remove.isEmpty()) {
            QFileInfo target(conf + "/" + remove);
            if (target.isDir())
                QVERIFY(QDir(target.filePath()).removeRecursively());
            else
                QVERIFY(QFile::remove(target.filePath()));
        }
        if (!loggerConfiguration.isEmpty())
            QVERIFY(encrypt("LOGGER_FILENAME = quorvel_messages.log\nLOGGER_MODE = LogAll\n" +
                                loggerConfiguration,
                            conf + "/MessageLogger.zel"));
        const Run run = finish(start(environment()));
        QCOMPARE(run.lines, QStringList{"BOX:" + box});
        QCOMPARE(run.exitCode, 1);
    }

    void normalStartAndClose()
    {
        QProcessEnvironment env = environment();
        env.insert("QV_CHILD_QUIT_ANSWERS", "No,Yes");
        const Run run = finish(start(env));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines, QStringList({"MAINWINDOW", "BOX:Do you really want to quit?",
                                         "BOX:Do you really want to quit?"}));
        const QStringList log = logText().split('\n', Qt::SkipEmptyParts);
        auto index = [&](const QString& text) {
            for (int i = 0; i < log.size(); ++i)
                if (log.at(i).contains(text))
                    return i;
            return -1;
        };
        QVERIFY(index("Main - Parameters correctly loaded - Diagnostic") >= 0);
        QVERIFY(index("Main - AT commands correctly loaded") >
                index("Main - Parameters correctly loaded"));
        QVERIFY(index("MainWindow - Opening program") > index("AT commands correctly loaded"));
        QVERIFY(index("Unable to restore state, launching app with default settings") >= 0);
        QVERIFY(index("MainWindow - Closing cancelled") >= 0);
        QVERIFY(index("MainWindow - Closing confirmed. Closing now") >
                index("MainWindow - Closing cancelled"));
        QVERIFY(index("MainWindow - State correctly saved") >= 0);
        QVERIFY(log.size() >= 2);
        QVERIFY(log.at(log.size() - 2).contains("Main - Program Successfully Closed - Diagnostic"));
        QVERIFY(log.last().contains("Logging stopped now."));

        // the second start restores the saved state
        const Run second = finish(start(environment()));
        QCOMPARE(second.exitCode, 0);
        QVERIFY(logText().contains("MainWindow - State correctly restored"));
    }

    void stylesheets_data()
    {
        QTest::addColumn<QStringList>("remove");
        QTest::addColumn<QString>("look");
        // style sheet applied, and the face that stands in for the families
        QTest::newRow("both") << QStringList() << "1 Open Sans Semibold";
        QTest::newRow("version-specific only") << QStringList{"zel_stylesheet.qss"} << "1 ";
        QTest::newRow("none") << QStringList{"zel_stylesheet.qss", "kestrovane_quorvel.qss"}
                              << "0 ";
    }
    void stylesheets()
    {
        QFETCH(QStringList, remove);
        QFETCH(QString, look);
        for (const QString& name : remove)
            QVERIFY(QFile::remove(conf + "/" + name));
        QProcessEnvironment env = environment();
        env.insert("QV_CHILD_REPORT_LOOK", "1");
        const Run run = finish(start(env));
        QCOMPARE(run.exitCode, 0);
        const QString line = run.lines.value(1);
        QVERIFY2(line.startsWith("LOOK:" + look), qPrintable(line));
        // without the common stylesheet no resource font stands in for the families
        if (!remove.isEmpty())
            QVERIFY2(!line.contains("Open Sans Semibold"), qPrintable(line));
    }

    // Under a file-size limit smaller than the message log needs, the
    // program is not ended by the system: the log stops at its last whole
    // line, standard error says so once, and the program runs and closes,
    // also when the log is at the limit already and takes no line at all.
    void fileSizeLimitStopsOnlyTheLog_data()
    {
        QTest::addColumn<QByteArray>("earlier"); // the log as the last run left it
        QTest::newRow("full while running") << QByteArray();
        QTest::newRow("full from the start") << QByteArray("earlier line\n").repeated(50);
    }
    void fileSizeLimitStopsOnlyTheLog()
    {
        QFETCH(QByteArray, earlier);
        const QString log = home.filePath(".kestrovane/quorvel_messages.log");
        if (!earlier.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(log).path()));
            QFile file(log);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(earlier), qint64(earlier.size()));
        }
        QProcessEnvironment env = environment();
        env.insert("QV_CHILD_FILE_SIZE_LIMIT", "600");
        const Run run = finish(start(env));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.value(0), QStringLiteral("MAINWINDOW"));
        QCOMPARE(run.errors.count("Cannot write " + log + ": File too large."), 1);
        QVERIFY(logText().endsWith('\n'));
        QVERIFY(logText().startsWith(QString::fromUtf8(earlier)));
        QVERIFY(QFileInfo(log).size() <= qMax(600, earlier.size()));
        if (!earlier.isEmpty())
            QCOMPARE(logText(), QString::fromUtf8(earlier));
    }

    // On a 192-dpi screen the whole window scales by 2 (text is laid out for
    // 96 dpi on twice the pixels) and pictures are made at that scale.
    void denseScreenScalesEvenly()
    {
        QProcessEnvironment env = environment();
        env.insert("QT_FONT_DPI", "192");
        env.insert("QV_CHILD_REPORT_SCALE", "1");
        const Run run = finish(start(env));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.value(1), QStringLiteral("SCALE:2 96 2"));
    }

    // Quit ends the program within seconds, whenever it is given: as soon as
    // the window is shown, while the start-up still handles events before
    // the event loop runs, or later through the stop file (as the start-up
    // figures are taken); with the output read through pipes or written to a
    // file; on a machine loaded with busy loops.
    void quitEndsTheProgram_data()
    {
        QTest::addColumn<bool>("whenShown"); // else through the stop file
        QTest::addColumn<bool>("toFile");    // else piped and read
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("starts");
        QTest::newRow("when shown, piped") << true << false << false << 1;
        QTest::newRow("when shown, to a file") << true << true << false << 1;
        QTest::newRow("stop file, piped, loaded") << false << false << true << 2;
        QTest::newRow("stop file, to a file, loaded") << false << true << true << 2;
    }
    void quitEndsTheProgram()
    {
        QFETCH(bool, whenShown);
        QFETCH(bool, toFile);
        QFETCH(bool, loaded);
        QFETCH(int, starts);
        const int endBoundMs = 30000; // an unloaded close takes well under a second
        std::unique_ptr<MachineLoad> load;
        if (loaded)
            load = std::make_unique<MachineLoad>(qMin(16, MachineLoad::cores()));
        const QString stopFile = home.filePath("stop");
        const QString outFile = home.filePath("out");
        for (int i = 0; i < starts; ++i) {
            QFile::remove(stopFile);
            QFile::remove(outFile);
            QProcessEnvironment env = environment();
            if (whenShown)
                env.insert("QV_CHILD_CLOSE_WHEN_SHOWN", "1");
            else
                env.insert("QV_CHILD_STOP_FILE", stopFile);
            std::unique_ptr<QProcess> p(new QProcess);
            p->setProcessEnvironment(env);
            if (toFile) {
                p->setStandardOutputFile(outFile, QIODevice::Append);
                p->setStandardErrorFile(outFile, QIODevice::Append);
            }
            p->start(QCoreApplication::applicationFilePath(), QStringList());
            QVERIFY2(p->waitForStarted(30000), qPrintable(p->errorString()));
            QByteArray out;
            auto seen = [&](const QByteArray& text) {
                if (toFile) {
                    QFile f(outFile);
                    if (f.open(QIODevice::ReadOnly))
                        out = f.readAll();
                } else {
                    p->waitForReadyRead(50);
                    out += p->readAllStandardOutput();
                    p->readAllStandardError(); // the pipe never fills
                }
                return out.contains(text);
            };
            // The quit is given: the stop file once the window is shown, or
            // the answer to the question about closing.
            const QByteArray given = whenShown ? "BOX:Do you really want to quit?" : "MAINWINDOW";
            QElapsedTimer waited;
            waited.start();
            while (!seen(given) && p->state() == QProcess::Running && waited.elapsed() < 120000)
                QThread::msleep(toFile ? 50 : 0);
            QVERIFY2(seen(given), qPrintable(QStringLiteral("start %1: no \"%2\" within %3 ms: %4")
                                                 .arg(i)
                                                 .arg(QString::fromUtf8(given))
                                                 .arg(waited.elapsed())
                                                 .arg(QString::fromUtf8(out))));
            if (!whenShown)
                QVERIFY(QFile(stopFile).open(QIODevice::WriteOnly));
            QElapsedTimer ending;
            ending.start();
            while (p->state() != QProcess::NotRunning && ending.elapsed() < endBoundMs) {
                if (toFile)
                    p->waitForFinished(100);
                else
                    seen(QByteArray()); // reads while it waits
            }
            const bool ended = p->state() == QProcess::NotRunning;
            if (!ended) {
                p->kill();
                p->waitForFinished(10000);
            }
            QVERIFY2(ended, qPrintable(QStringLiteral("start %1: still running %2 ms after the "
                                                      "quit was given; its output: %3")
                                           .arg(i)
                                           .arg(ending.elapsed())
                                           .arg(QString::fromUtf8(out))));
            seen(QByteArray());
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
            QCOMPARE(out.count("BOX:Do you really want to quit?"), 1);
            const QStringList log = logText().split('\n', Qt::SkipEmptyParts);
            QVERIFY(log.size() >= 2);
            QVERIFY2(log.at(log.size() - 2).contains("Main - Program Successfully Closed"),
                     qPrintable(log.at(log.size() - 2)));
        }
    }

    void secondInstanceRefused()
    {
        const QString stopFile = home.filePath("stop");
        QFile::remove(stopFile);
        QProcessEnvironment env = environment();
        env.insert("QV_CHILD_STOP_FILE", stopFile);
        QProcess* first = start(env);
        QTRY_VERIFY_WITH_TIMEOUT(first->canReadLine() || first->state() == QProcess::NotRunning,
                                 30000);
        QCOMPARE(first->readLine().trimmed(), QByteArray("MAINWINDOW"));

        const Run second = finish(start(environment()));
        QCOMPARE(second.lines, QStringList{"BOX:Another instance running."});
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(first->state(), QProcess::Running);

        QFile(stopFile).open(QIODevice::WriteOnly);
        const Run firstRun = finish(first);
        QCOMPARE(firstRun.exitCode, 0);

        // with the first instance gone, a new start runs again
        QFile::remove(stopFile);
        const Run third = finish(start(environment()));
        QCOMPARE(third.exitCode, 0);
        QCOMPARE(third.lines.value(0), QStringLiteral("MAINWINDOW"));
    }

    void lockOfACrashedInstanceIsTakenOver()
    {
        const QString stopFile = home.filePath("stop");
        QFile::remove(stopFile);
        QProcessEnvironment env = environment();
        env.insert("QV_CHILD_STOP_FILE", stopFile);
        QProcess* crashing = start(env);
        QTRY_VERIFY_WITH_TIMEOUT(crashing->canReadLine(), 30000);
        crashing->kill(); // no chance to release its lock
        QVERIFY2(crashing->waitForFinished(10000), "the killed child did not end within 10 s");
        delete crashing;
        const Run next = finish(start(environment()));
        QCOMPARE(next.lines.value(0), QStringLiteral("MAINWINDOW"));
        QCOMPARE(next.exitCode, 0);
    }
};

int main(int argc, char** argv)
{
    if (isChild())
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
