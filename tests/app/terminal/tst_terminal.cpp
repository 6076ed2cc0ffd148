// The serial terminal tab: keys typed in the input pane reach the port (the
// simulated module on a pseudo-terminal) and only they; bytes received show
// in the output pane; both panes stay aligned and bounded.
#include "SimulatedModule.h"

#include "app/TerminalWidget.h"
#include "app/ZELTerminal.h"
#include "core/config/Globals.h"
#include "core/testutil/BoundedWait.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

using namespace qvsim;

namespace
{
const QColor Blue("#0084c5");
const QColor Orange("#f8971d");

// A terminal tab whose port is open on an AT-firmware simulated module.
struct Fixture {
    Fixture()
    {
        SimConfig cfg;
        cfg.firmware = SimConfig::AtFirmware;
        cfg.strictGuardTime = false;
        sim = std::make_unique<SimulatedModule>(cfg);
        ok = sim->isValid() && pm.port->openPort(sim->slavePath()) == 0;
        pm.configurePort("9600", "None", "8", "None", "1");
        tab = std::make_unique<TerminalWidget>(&pm, nullptr);
    }
    ~Fixture()
    {
        tab.reset();
        pm.port->closePort();
    }
    void key(int code, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, code, mods, text);
        QApplication::sendEvent(tab->inputPane(), &press);
    }
    void type(const QString& text)
    {
        for (QChar c : text)
            key(c.toUpper().unicode(), QString(c));
    }
    // Inserts what both panes gathered (they do so on their own within tens of ms).
    void settle()
    {
        tab->inputPane()->flushPending();
        tab->outputPane()->flushPending();
    }
    // Waits until the module received `needle` since the fixture was built
    // (several times what a loaded machine needs to carry it to the module).
    bool received(const QByteArray& needle) { return sim->waitForReceived(needle, 20000); }

    PortManager pm{0, true};
    std::unique_ptr<SimulatedModule> sim;
    std::unique_ptr<TerminalWidget> tab;
    bool ok = false;
};
} // namespace

class TestTerminal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void plusCountAndColours_data();
    void plusCountAndColours();
    void keysThatDoNothing();
    void keyTextAndBytesSent();
    void returnSendsCarriageReturn();
    void receivedBytesAlignPanes();
    void clearKeepsColours();
    void showConnectsOnce();
    void historyBounded();
    void burstInsertedInFewEdits();

private:
    QTemporaryDir emptyConf;
};

void TestTerminal::initTestCase()
{
    portManagerConfigurationDirectory = emptyConf.path();
    packetCollectionsConfigurationDirectory = emptyConf.path();
}

void TestTerminal::plusCountAndColours_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("plusCount");
    QTest::addColumn<int>("switches");
    QTest::newRow("plus plus letter plus") << "++a+" << 1 << 0;
    QTest::newRow("three pluses") << "+++" << 0 << 1;
    QTest::newRow("six pluses") << "++++++" << 0 << 2;
    QTest::newRow("four pluses") << "++++" << 1 << 1;
}

void TestTerminal::plusCountAndColours()
{
    QFETCH(QString, typed);
    QFETCH(int, plusCount);
    QFETCH(int, switches);
    Fixture f;
    QVERIFY(f.ok);
    QSignalSpy lines(f.tab->inputPane(), &ZELTerminal::newLineReceived);
    f.type(typed);
    QCOMPARE(int(f.tab->inputPane()->plusCount()), plusCount);
    QCOMPARE(lines.size(), switches);
    QCOMPARE(f.tab->inputPane()->currentColor(), switches % 2 ? Orange : Blue);
    // The output pane switches with the input pane.
    QCOMPARE(f.tab->outputPane()->currentColor(), switches % 2 ? Blue : Orange);
    QCOMPARE(f.tab->inputPane()->toPlainText(), typed);
    QVERIFY(f.received(typed.toLatin1()));
}

void TestTerminal::keysThatDoNothing()
{
    Fixture f;
    QVERIFY(f.ok);
    f.type("ab");
    const QList<int> keys{Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Tab, Qt::Key_Left,
                          Qt::Key_Up,        Qt::Key_Enter,  Qt::Key_F1};
    for (int k : keys)
        f.key(k, k == Qt::Key_Tab ? "\t" : k == Qt::Key_Enter ? "\r" : "");
    // A Latin-1 key without text (a modifier combination): nothing, and never a 0x00.
    f.key(Qt::Key_A, QString(), Qt::MetaModifier);
    f.type("c");
    QVERIFY(f.received("abc"));
    QCOMPARE(f.sim->receivedBytes(), QByteArray("abc"));
    QCOMPARE(f.tab->inputPane()->toPlainText(), QString("abc"));
}

void TestTerminal::keyTextAndBytesSent()
{
    Fixture f;
    QVERIFY(f.ok);
    // Only the first byte of a longer text goes out; the pane shows it whole.
    f.key(Qt::Key_A, "xy");
    f.key(0xE9, QString(QChar(0xE9)));
    f.type("z");
    QVERIFY(f.received("x\xE9z"));
    QCOMPARE(f.sim->receivedBytes(), QByteArray("x\xE9z"));
    QCOMPARE(f.tab->inputPane()->toPlainText(), QString("xy") + QChar(0xE9) + "z");
}

void TestTerminal::returnSendsCarriageReturn()
{
    Fixture f;
    QVERIFY(f.ok);
    QSignalSpy lines(f.tab->inputPane(), &ZELTerminal::newLineReceived);
    f.type("ATNI");
    f.key(Qt::Key_Return, "\r");
    QVERIFY(f.received("ATNI\r"));
    QCOMPARE(lines.size(), 1);
    // The input pane stays on its line until the answer's carriage return.
    QCOMPARE(f.tab->inputPane()->toPlainText(), QString("ATNI"));
    QCOMPARE(f.tab->inputPane()->currentColor(), Orange);
    QCOMPARE(f.tab->outputPane()->currentColor(), Blue);
}

void TestTerminal::receivedBytesAlignPanes()
{
    Fixture f;
    QVERIFY(f.ok);
    OutputTerminal* out = f.tab->outputPane();
    QSignalSpy lines(out, &ZELTerminal::newLineReceived);
    f.type("+++");
    out->showByte("OK");
    QCOMPARE(lines.size(), 0);
    // A carriage return later in a chunk announces nothing.
    out->showByte("A\rB");
    QCOMPARE(lines.size(), 0);
    out->showByte("\r");
    QCOMPARE(lines.size(), 1);
    f.settle();
    QCOMPARE(out->document()->blockCount(), 3);
    QCOMPARE(f.tab->inputPane()->document()->blockCount(), 2);
    QCOMPARE(f.tab->inputPane()->toPlainText(), QString("+++\n"));
    // Text after a zero byte is not shown.
    out->showByte(QByteArray("C\0D", 3));
    f.settle();
    QVERIFY(out->toPlainText().endsWith('C'));
    // Received text takes the output pane's colour of the moment.
    QTextCursor c(out->document()->lastBlock());
    c.movePosition(QTextCursor::EndOfBlock);
    QCOMPARE(c.charFormat().foreground().color(), Blue);
}

void TestTerminal::clearKeepsColours()
{
    Fixture f;
    QVERIFY(f.ok);
    f.type("+++a");
    f.tab->outputPane()->showByte("OK\r");
    f.tab->clearButton()->click();
    QCOMPARE(f.tab->inputPane()->toPlainText(), QString());
    QCOMPARE(f.tab->outputPane()->toPlainText(), QString());
    QCOMPARE(f.tab->inputPane()->currentColor(), Orange);
    QCOMPARE(f.tab->outputPane()->currentColor(), Blue);
    f.type("+");
    f.tab->reset();
    QCOMPARE(f.tab->inputPane()->toPlainText(), QString());
    QCOMPARE(f.tab->inputPane()->currentColor(), Orange);
    QCOMPARE(int(f.tab->inputPane()->plusCount()), 1);
}

void TestTerminal::showConnectsOnce()
{
    Fixture f;
    QVERIFY(f.ok);
    OutputTerminal* out = f.tab->outputPane();
    emit f.pm.byteOnSerialPort("a"); // never shown yet: not connected
    for (int i = 0; i < 2; ++i) {
        f.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.tab.get()));
        emit f.pm.byteOnSerialPort("b");
        f.tab->hide();
        emit f.pm.byteOnSerialPort("c"); // hidden: lost for the terminal
    }
    f.settle();
    QCOMPARE(out->toPlainText(), QString("bb"));
    // Suspend and resume change nothing.
    f.tab->suspendAbortOnRemoteFWUpdate(nullptr);
    f.tab->resumeAfterRemoteFWUpdate(nullptr);
    QCOMPARE(out->toPlainText(), QString("bb"));
}

void TestTerminal::historyBounded()
{
    Fixture f;
    QVERIFY(f.ok);
    f.tab->resize(600, 400);
    f.tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.tab.get()));
    const int lines = ZELTerminal::maximumLines + 50;
    for (int i = 0; i < lines; ++i) {
        f.key(Qt::Key_Return, "\r");
        f.tab->outputPane()->showByte(QByteArray("\r") + QByteArray::number(i));
    }
    f.settle();
    InputTerminal* in = f.tab->inputPane();
    OutputTerminal* out = f.tab->outputPane();
    QCOMPARE(in->document()->blockCount(), ZELTerminal::maximumLines);
    QCOMPARE(out->document()->blockCount(), ZELTerminal::maximumLines);
    QCOMPARE(out->document()->lastBlock().text(), QString::number(lines - 1));
    // One scroll bar moves both panes.
    QScrollBar* shared = f.tab->sharedScrollBar();
    QVERIFY(shared->maximum() > 0);
    shared->setValue(shared->maximum() / 2);
    QCOMPARE(in->verticalScrollBar()->value(), shared->value());
    QCOMPARE(out->verticalScrollBar()->value(), shared->value());
}

void TestTerminal::burstInsertedInFewEdits()
{
    // One byte per signal, as the reader sends them: the panes gather them and
    // insert them in a few edits instead of one edit per byte.
    Fixture f;
    QVERIFY(f.ok);
    f.tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.tab.get()));
    OutputTerminal* out = f.tab->outputPane();
    InputTerminal* in = f.tab->inputPane();
    QSignalSpy outEdits(out->document(), &QTextDocument::contentsChange);
    QSignalSpy inEdits(in->document(), &QTextDocument::contentsChange);
    QByteArray text;
    for (int i = 0; i < 400; ++i)
        text += "line " + QByteArray::number(i) + " of the burst\r";
    for (char c : text)
        emit f.pm.byteOnSerialPort(QByteArray(1, c));
    QCOMPARE(outEdits.count(), 0); // nothing inserted byte by byte
    QV_TRY_COMPARE(out->document()->lastBlock().previous().text(), QString("line 399 of the burst"),
                   "the burst's last line was not shown", 10000);
    QCOMPARE(out->document()->blockCount(), 401);
    QCOMPARE(in->document()->blockCount(), 401); // aligned line for line
    QVERIFY2(outEdits.count() <= 3, qPrintable(QString::number(outEdits.count())));
    QVERIFY2(inEdits.count() <= 3, qPrintable(QString::number(inEdits.count())));
    // Typing goes after the line feeds gathered so far.
    out->showByte("\r");
    f.type("a");
    QCOMPARE(in->document()->lastBlock().text(), QString("a"));
    QCOMPARE(in->document()->blockCount(), 402);
}

QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
