// The link test running in the main window against the simulated module,
// which runs as a separate process (build/bin/xbee-sim), so that what is
// measured is the program alone: its CPU time (user + system, % of one core)
// and its resident memory at the start and the end of a run at the given
// interval. Then both curves are filled to their 10,000 samples, spread over
// the plot's window, and the plot's repaint is timed.
//   build/bin/bench_link_test [seconds (600)] [interval ms (300)]
// Runs on the offscreen platform unless QT_QPA_PLATFORM names another;
// QV_BENCH_SCREENSHOT=file.png saves the window ten seconds into the run.
#include "app/mainroad/RoadFixture.h"
#include "measure/LinkTestCounters.h"
#include "measure/RSSIGraphWidget.h"
#include "measure/RSSITestWidget.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "widgets/plot/ZelPlot.h"
#include "widgets/plot/ZelPlotCurve.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

bool waitFor(const std::function<bool()>& condition, int ms)
{
    return QTest::qWaitFor(condition, ms);
}

// xbee-sim ends with the benchmark on every road: told by the system when the
// benchmark dies (a crash, a kill), and ended by the guard on every return.
class SimProcess : public QProcess
{
public:
    ~SimProcess() override
    {
        if (state() == QProcess::NotRunning)
            return;
        terminate();
        if (!waitForFinished(5000)) {
            kill();
            waitForFinished(5000);
        }
    }

protected:
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The benchmark may have died before the line above took effect.
        if (::getppid() != parent)
            ::_exit(1);
    }

private:
    const pid_t parent = ::getpid();
};

int fail(const char* why)
{
    std::fprintf(stderr, "bench_link_test: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 600;
    const int intervalMs = argc > 2 ? atoi(argv[2]) : 300;
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("kestrovane-bench");
    QCoreApplication::setApplicationName("link test bench");
    QTemporaryDir home, ports;
    if (!startFromConfiguration(QStringLiteral(QV_BENCH_CONF_DIR), home.path())) {
        std::fprintf(stderr, "configuration not readable\n");
        return 1;
    }
    // The program's look (its style sheets), which its repaints pay for too.
    loadStylesheetFile(QStringLiteral("%1/%2").arg(configurationDirectory, stylesheetFileName));
    loadStylesheetFile(
        QStringLiteral("%1/%2.qss").arg(configurationDirectory, versionStylesheetBaseName));
    app.setStyleSheet(stylesheetText);

    // The module, in a process of its own.
    const QString link = ports.filePath("ttyUSB0");
    SimProcess sim;
    sim.start(QStringLiteral(QV_BENCH_SIM), {"--api", "1", "--nodes", "1", "--link", link});
    if (!waitFor([&] { return QFileInfo::exists(link); }, 10000))
        return fail("xbee-sim did not start");

    auto window = std::make_unique<MainWindow>();
    static_cast<SerialPort*>(window->linkManager()->port)
        ->setPortSearch({ports.path()}, {"ttyUSB*"});
    window->show();
    auto boxes = std::make_unique<MessageBoxAnswerer>();
    MainPageWidget* page = window->portPage();
    QTest::mouseClick(page->parameters()->rescanButton(), Qt::LeftButton);
    choose(page->parameters()->portCombo(), link);
    choose(page->parameters()->baudRateCombo(), "115200");
    boxes->script({QMessageBox::Yes, QMessageBox::Yes});
    page->openPortButton()->click();
    if (!waitFor([&] { return page->devices()->count() == 1; }, 20000))
        return fail("the module was not listed within 20 s");
    clickItem(page->devices(), 0);
    window->discoveryAction()->trigger();
    if (!waitFor([&] { return window->nodeList()->numberOfRemoteNodes() == 1; }, 30000))
        return fail("the remote node was not discovered within 30 s");
    boxes.reset(); // its polling timer is no part of the program
    window->tabs()->setCurrentIndex(MainWindow::RSSITestTab);
    // The tab widget holds each tab in a scroll area: the window names the page.
    auto* tab = qobject_cast<RSSITestWidget*>(window->tabPage(MainWindow::RSSITestTab));
    if (!tab)
        return fail("no link test tab");
    GenericXBeeNode* node = nullptr;
    for (GenericXBeeNode* n : window->nodeList()->nodes())
        if (!n->ImLocal)
            node = n;
    if (!node)
        return fail("no remote node listed");
    tab->nodeSelected(node);
    tab->graph()->speedSpinBox->setValue(intervalMs);

    const long rssStart = residentKiB();
    const double cpuStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::mouseClick(tab->graph()->playButton, Qt::LeftButton);
    // QV_BENCH_SCREENSHOT=file.png: the window after ten seconds of running.
    const QString screenshot = qEnvironmentVariable("QV_BENCH_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        QTest::qWait(10000);
        window->grab().save(screenshot);
    }
    QTest::qWait(seconds * 1000);
    QTest::mouseClick(tab->graph()->stopButton, Qt::LeftButton);
    const double cpu = cpuSeconds() - cpuStart;
    const double elapsed = wall.elapsed() / 1000.0;
    const long rssEnd = residentKiB();
    std::printf("timed: main window with the link test running against xbee-sim (separate "
                "process), %d ms interval, %.0f s\n",
                intervalMs, elapsed);
    std::printf("packets sent %llu, echoes received %llu\n",
                (unsigned long long)tab->counters().sentTotal(),
                (unsigned long long)tab->counters().receivedTotal());
    std::printf("CPU of the program: %.2f %% of one core (%.1f s user+system)\n",
                100.0 * cpu / elapsed, cpu);
    std::printf("resident memory: %ld KiB at start, %ld KiB at end\n", rssStart, rssEnd);

    // Both curves full, spread over the last hour, which the plot shows.
    ZelPlot* plot = tab->graph()->plot;
    tab->graph()->periodButtons[1]->click();
    const qreal now = qreal(QDateTime::currentMSecsSinceEpoch() - plot->startTime());
    for (int i = 0; i < 10000; ++i) {
        const qreal x = now - 3600000.0 + 360.0 * i;
        tab->graph()->localCurve->writeData(x, -40.0 - (i % 30), false);
        tab->graph()->remoteCurve->writeData(x, -60.0 - (i % 20), false);
    }
    const int repaints = 50;
    QElapsedTimer paint;
    paint.start();
    for (int i = 0; i < repaints; ++i)
        plot->repaint();
    std::printf("timed: ZelPlot::repaint() of the link test's plot (%dx%d) with both curves at "
                "10000 samples: %.2f ms per repaint (mean of %d)\n",
                plot->width(), plot->height(), paint.elapsed() / double(repaints), repaints);
    window.reset();
    return 0;
}
