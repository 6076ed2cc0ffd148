// The main road through the window against the simulated module: the port
// list, a listed module chosen as the local node, network discovery, the
// status bar, closing the port.
#include "SimulatedModule.h"
#include "app/CurrentConnectionStatusWidget.h"
#include "app/MainPageWidget.h"
#include "app/MainWindow.h"
#include "app/PortParameterWidget.h"
#include "core/config/Globals.h"
#include "link/PortManager.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "network/Router.h"
#include "network/atCommandList.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

namespace
{

// Answers every message box and records "text | informative text".
class BoxAnswerer : public QObject
{
public:
    QStringList texts;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    BoxAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, [this]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->property("answered").toBool())
                return;
            box->setProperty("answered", true);
            texts << box->text() + " | " + box->informativeText();
            QAbstractButton* button = box->button(answer);
            if (!button)
                button = box->buttons().value(0);
            QTimer::singleShot(0, button, &QAbstractButton::click);
        });
        timer.start(10);
    }
    QStringList take()
    {
        QStringList t = texts;
        texts.clear();
        return t;
    }

private:
    QTimer timer;
};

QPushButton* button(QWidget* page, const QString& text)
{
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

static const QString stopQuestion =
    QStringLiteral("This will stop any ongoing operation. Are you sure?");

} // namespace

class TestMainRoad : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString ports;

private slots:
    void initTestCase()
    {
        // configuration with the port list pointed at a directory of our own
        const QString conf = dir.filePath("conf");
        ports = dir.filePath("ports");
        QDir().mkpath(ports);
        QVERIFY(QProcess::execute("cp", {"-r", QV_TEST_CONF_DIR, conf}) == 0);
        const QString plain = dir.filePath("PortManager.txt");
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("PORT_PATH_UNIX = " + ports.toUtf8() +
                "\nPORT_PREFIX_UNIX = ttyQV*\nAT_GUARD_TIME_MS = 100\n");
        f.close();
        QCOMPARE(QProcess::execute(QV_TEST_ENCRYPTER, {plain, conf + "/PortManager.zel"}), 0);
        configurationDirectory = conf;
        firmwareDirectory = conf + "/xbee_firmware";
        propagateConfigurationDirectory();
        QVERIFY(loadGlobalParameters());
        QVERIFY(atCommandList::initializeCommandLists());
        homeDataDirectory = QDir(dir.path());
        QSettings().clear();
    }

    void mainRoad_data()
    {
        QTest::addColumn<bool>("isAT");
        QTest::newRow("API") << false;
        QTest::newRow("AT command mode") << true;
    }
    void mainRoad()
    {
        QFETCH(bool, isAT);
        const QByteArray vr = isAT ? "22a7" : "23a7";
        qvsim::SimConfig config;
        config.escaped = false;
        config.firmware = isAT ? qvsim::SimConfig::AtFirmware : qvsim::SimConfig::Api;
        config.strictGuardTime = false;
        config.local = qvsim::SimNode::zigbeeRouter(0x0013A20040A1B2C3ULL, 0x0000, "LOCAL", isAT);
        qvsim::SimulatedModule sim(config);
        sim.addRouters(2);
        QVERIFY(sim.createSymlink(ports + "/ttyQV1"));
        BoxAnswerer boxes;
        MainWindow w;
        w.show();
        MainPageWidget* page = w.portPage();
        PortParameterWidget* panel = page->parameters();
        QTRY_COMPARE(panel->currentPort(), ports + "/ttyQV1");
        panel->setCurrentFlowControl("Software");

        // open the port: the probe lists the module
        button(page, "Open Port")->click();
        QCOMPARE(boxes.take(), QStringList{"Port Opening Requested | " + stopQuestion});
        QTRY_COMPARE_WITH_TIMEOUT(page->devices()->count(), 1, 15000);
        QListWidgetItem* item = page->devices()->item(0);
        QCOMPARE(item->text(), atCommandList::functionSetNameFor(vr) + " - Port: " + ports +
                                   "/ttyQV1 - 64 bit address: 0013a20040a1b2c3");

        // choose it
        panel->setCurrentBaudRate("1200");
        emit page->devices()->itemClicked(item);
        QCOMPARE(boxes.take(), QStringList{"Device Changing Requested | " + stopQuestion});
        QVERIFY(w.tabs()->isTabEnabled(MainWindow::NodeSettingsTab));
        QCOMPARE(w.tabs()->isTabEnabled(MainWindow::TerminalTab), isAT);
        QCOMPARE(w.linkManager()->atMode.load(), isAT);
        QVERIFY(qobject_cast<Router*>(w.nodeList()->localNode()));
        QCOMPARE(panel->currentBaudRate(), QStringLiteral("9600"));
        QVERIFY(page->deviceInfo()->toPlainText().contains("0013a20040a1b2c3"));
        QVERIFY(w.statusWidget()->localLabel()->text().startsWith("Local node: "));

        // discover the network: the link-test tab opens with the first remote node
        QVERIFY(w.discoveryAction()->isEnabled());
        w.discoveryAction()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(w.nodeList()->numberOfRemoteNodes(), 2, 15000);
        QVERIFY(w.tabs()->isTabEnabled(MainWindow::RSSITestTab));
        QTRY_COMPARE(w.statusWidget()->remoteLabel()->text(), QStringLiteral("Remote node: 2"));

        // close the port: back to the start
        button(page, "Close Port")->click();
        QCOMPARE(boxes.take(), QStringList{"Port Closing Requested | " + stopQuestion});
        QCOMPARE(page->devices()->count(), 0);
        QVERIFY(!w.tabs()->isTabEnabled(MainWindow::NodeSettingsTab));
        QVERIFY(w.nodeList()->nodes().isEmpty());
        QVERIFY(w.statusWidget()->localLabel()->text().isEmpty());
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("kestrovane-test"));
    QApplication::setApplicationName(QStringLiteral("main road test"));
    TestMainRoad test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainroad.moc"
