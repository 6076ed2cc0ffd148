// Spontaneous frames and the command-mode echo turned into the signals of the
// link test and the over-the-air update.
#include "SimWire.h"
#include "core/config/Globals.h"
#include "link/PacketCollections.h"
#include "link/PortManager.h"
#include "link/XBeeFrames.h"
#include "network/GenericXBeeZigBeeNode.h"
#include "network/NetworkManager.h"
#include "network/atCommandList.h"
#include "shell/ApplicationManager.h"

#include <QSignalSpy>
#include <QtTest>

// Feeds hand-built API frames and raw serial bytes to one ApplicationManager and checks which
// signals come out. Small helpers build the frame data, deliver() files the frames in the port
// manager's spontaneous list and then emits spontaneousReceived, and the tests compare what the
// manager emitted. In command mode the bytes enter through byteOnSerialPort instead, and the
// manager gathers them in a buffer of its own. The port, network and application managers are
// built once and shared by the tests, so a frame or byte left behind by one test is still there
// for the next.
Q_DECLARE_METATYPE(GenericXBeeZigBeeNode*)

namespace
{

// Address of the local node, the one node initTestCase puts in the network, so a frame with this
// source has a listed sender.
const QByteArray localAddress = QByteArray::fromHex("0013a20040a1b2c3");
// Belongs to no node in the network, so looking it up has to give null.
const QByteArray strangerAddress = QByteArray::fromHex("0013a20040ffffff");

// A received frame object from its frame data (type byte first).
XBeePacket* frame(const QByteArray& data)
{
    // The wire form ends with the checksum, hence raw.back() below. The length passed on is that
    // of the frame data alone, without the start delimiter, the length bytes and the checksum.
    const QByteArray raw = qvsim::wire::frame(data);
    return createReceivedPacket(quint16(data.size()), quint8(data.at(0)), quint8(raw.back()),
                                reinterpret_cast<const quint8*>(raw.constData()));
}

QByteArray receivePacket(const QByteArray& source, const QByteArray& payload)
{
    // After the 64-bit source come the 16-bit address FFFE (unknown) and the receive options 01,
    // so the payload starts at offset 12 of the frame data.
    return QByteArray(1, char(0x90)) + source + QByteArray::fromHex("fffe01") + payload;
}

QByteArray explicitRx(const QByteArray& source, const QByteArray& payload)
{
    // Between the 16-bit address and the options stand both endpoints (E8), cluster 0012 and
    // profile C105, so the payload starts at offset 18 here.
    return QByteArray(1, char(0x91)) + source + QByteArray::fromHex("fffee8e80012c10501") + payload;
}

// A reply of the over-the-air bootloader: cluster 0x71FE, profile 0x0000.
QByteArray bootloaderRx(const QByteArray& source, const QByteArray& payload)
{
    // Same layout as explicitRx(); only the cluster and profile differ, and they decide whether a
    // payload counts as a bootloader reply.
    return QByteArray(1, char(0x91)) + source + QByteArray::fromHex("fffee8e871fe000001") + payload;
}

QByteArray otaStatus(const QByteArray& source, char type, char block,
                     const QByteArray& target = localAddress)
{
    // The message type lands at offset 12, the block number at 13 and the target's address at 14
    // to 21. By default the target is the sender itself.
    return QByteArray(1, char(0xA0)) + source + QByteArray::fromHex("fffe01") + type + block +
           target;
}

QByteArray routeRecord(const QByteArray& source, const QByteArray& hops)
{
    // Hops are 16-bit addresses, so the count is half the byte length: 12345678 is four bytes and
    // gives 2, an empty array gives 0.
    return QByteArray(1, char(0xA1)) + source + QByteArray::fromHex("123401") +
           char(hops.size() / 2) + hops;
}

QByteArray modemStatus()
{
    // A frame type that leads to none of the signals watched here, but which still has to be taken
    // out of the list.
    return QByteArray::fromHex("8a06");
}

} // namespace

class TestApplicationManager : public QObject
{
    Q_OBJECT
    PortManager* portManager = nullptr;
    NetworkManager* networkManager = nullptr;
    ApplicationManager* manager = nullptr;

    // Files every frame before the first signal, so the manager may find more in the list than the
    // signal speaks of. With two frames and signalsToSend 1 the loop below starts at index 1 and
    // announces only the second frame. A failing QVERIFY returns from this helper alone, not from
    // the test that called it.
    void deliver(const QList<QByteArray>& frames, int signalsToSend = -1)
    {
        for (const QByteArray& f : frames) {
            XBeePacket* p = frame(f);
            QVERIFY(p);
            portManager->receivedSpontaneousPacketList->appendPacket(p);
        }
        if (signalsToSend < 0)
            signalsToSend = frames.size();
        // one signal per frame, or fewer: then the signals name the last
        // frames' types, as if the earlier frames had been filed unannounced
        for (int i = frames.size() - signalsToSend; i < frames.size(); ++i)
            emit portManager->spontaneousReceived(quint8(frames.at(i).at(0)));
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy records arguments through Qt's meta-type system, so the pointer type used in
        // the update signals is registered before the first spy is attached.
        qRegisterMetaType<GenericXBeeZigBeeNode*>();
        configurationDirectory = QStringLiteral(QV_TEST_CONF_DIR);
        firmwareDirectory = configurationDirectory + QStringLiteral("/xbee_firmware");
        // The two directories have to be set before they are propagated, and both steps come
        // before the parameters and command lists are loaded.
        propagateConfigurationDirectory();
        QVERIFY(loadGlobalParameters());
        QVERIFY(atCommandList::initializeCommandLists());
        portManager = new PortManager(0, true);
        networkManager = new NetworkManager(portManager);
        manager = new ApplicationManager(portManager, networkManager);
        networkManager->initializeNetwork(QStringLiteral("LOCAL"), localAddress.toHex(), "23a7",
                                          "1941", false);
        // The update signals carry pointers of this class, so the rows that expect "node" depend
        // on the local node being one.
        QVERIFY(qobject_cast<GenericXBeeZigBeeNode*>(networkManager->localNode()));
        // High byte first, 0x1234. The route record row names this address as its first hop, which
        // is how that hop resolves to a node.
        quint8 a16[2] = {0x12, 0x34};
        networkManager->localNode()->setAddress16(a16);
    }

    void cleanupTestCase()
    {
        // Reverse order of construction: the application manager was given the other two, and the
        // network manager was given the port manager.
        delete manager;
        delete networkManager;
        delete portManager;
    }

    // Qt Test runs this before each data row as well as each plain test. It undoes the AT mode
    // that the last two tests switch on.
    void init() { portManager->setATmode(false); }

    void apiFrames_data()
    {
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<int>("signalsToSend");
        QTest::addColumn<QStringList>("expected");
        // The echo is the test payload followed by a number between semicolons; the number comes
        // back in ackRSSIreceived, here 5.
        const QByteArray echo5 = rssiTestPayload + ";5;";
        const QByteArray probe = remoteFwUpdateTestPrefix + char(7);
        // ACK (0x06), block 9, then the eight address bytes of the node it speaks of.
        const QByteArray ack = QByteArray(1, 0x06) + char(9) + localAddress;
        QTest::newRow("echo") << QList<QByteArray>{receivePacket(localAddress, echo5)} << -1
                              << QStringList{"ack 5"};
        // A letter where the number belongs gives no signal at all, not an ack with 0.
        QTest::newRow("echo letter")
            << QList<QByteArray>{receivePacket(localAddress, rssiTestPayload + ";x;")} << -1
            << QStringList();
        QTest::newRow("echo no number")
            << QList<QByteArray>{receivePacket(localAddress, rssiTestPayload)} << -1
            << QStringList();
        QTest::newRow("echo from stranger")
            << QList<QByteArray>{receivePacket(strangerAddress, echo5)} << -1 << QStringList();
        QTest::newRow("explicit echo")
            << QList<QByteArray>{explicitRx(localAddress, rssiTestPayload + ";12;")} << -1
            << QStringList{"ack 12"};
        QTest::newRow("loopback 0x90") << QList<QByteArray>{receivePacket(localAddress, probe)}
                                       << -1 << QStringList{"loopback 7"};
        // The prefix with no byte after it is still a loopback, and the missing number is told as
        // 0.
        QTest::newRow("loopback short")
            << QList<QByteArray>{receivePacket(localAddress, remoteFwUpdateTestPrefix)} << -1
            << QStringList{"loopback 0"};
        QTest::newRow("loopback 0x91") << QList<QByteArray>{explicitRx(localAddress, probe)} << -1
                                       << QStringList{"loopback 7"};
        QTest::newRow("bootloader ack") << QList<QByteArray>{bootloaderRx(localAddress, ack)} << -1
                                        << QStringList{"ack-block 9 node"};
        // The very payload of the row before, on cluster 0012: it must not be read as a bootloader
        // reply.
        QTest::newRow("bootloader ack on another cluster")
            << QList<QByteArray>{explicitRx(localAddress, ack)} << -1 << QStringList();
        // The sender is listed but the node named in the payload is not. The signal still comes,
        // with a null node, so receivers have to expect null.
        QTest::newRow("bootloader query unknown node")
            << QList<QByteArray>{bootloaderRx(localAddress, "R\x01" + strangerAddress)} << -1
            << QStringList{"query null"};
        // Only the type byte is there: the missing block number is told as 0 and the missing
        // address as a null node.
        QTest::newRow("bootloader short reply")
            << QList<QByteArray>{bootloaderRx(localAddress, QByteArray(1, 0x15))} << -1
            << QStringList{"nack-block 0 null"};
        QTest::newRow("ota status") << QList<QByteArray>{otaStatus(localAddress, 0x06, 4)} << -1
                                    << QStringList{"ack-block 4 node"};
        QTest::newRow("ota query") << QList<QByteArray>{otaStatus(localAddress, 'R', 0)} << -1
                                   << QStringList{"query node"};
        QTest::newRow("route empty") << QList<QByteArray>{routeRecord(localAddress, {})} << -1
                                     << QStringList{"route node null"};
        // Two hops, 1234 and 5678. Only 1234 belongs to a node, the local one, so a non-null next
        // hop shows that this address was the one looked up.
        QTest::newRow("route hop")
            << QList<QByteArray>{routeRecord(localAddress, QByteArray::fromHex("12345678"))} << -1
            << QStringList{"route node node"};
        QTest::newRow("modem status") << QList<QByteArray>{modemStatus()} << -1 << QStringList();
        // A frame of another type left in the list by an earlier signal that
        // never came: the echo's signal takes both, each read as what it is.
        QTest::newRow("stale frame before echo")
            << QList<QByteArray>{modemStatus(), receivePacket(localAddress, echo5)} << 1
            << QStringList{"ack 5"};
        QTest::newRow("two frames, two signals")
            << QList<QByteArray>{otaStatus(localAddress, 0x15, 2),
                                 receivePacket(localAddress, echo5)}
            << -1 << QStringList{"nack-block 2 node", "ack 5"};
    }
    void apiFrames()
    {
        QFETCH(QList<QByteArray>, frames);
        QFETCH(int, signalsToSend);
        QFETCH(QStringList, expected);
        // One list for all the signals, so the order in which different signals arrive is checked
        // too, which a separate spy for each would not show.
        QStringList seen;
        auto name = [](GenericXBeeZigBeeNode* n) { return QString(n ? "node" : "null"); };
        QList<QMetaObject::Connection> c;
        c << connect(manager, &ApplicationManager::ackRSSIreceived,
                     [&](uint n) { seen << QString("ack %1").arg(n); });
        c << connect(manager, &ApplicationManager::fwUpdateLoopbackReceived,
                     [&](quint8 n) { seen << QString("loopback %1").arg(n); });
        c << connect(manager, &ApplicationManager::fwUpdateSuccessfulQueryReplyReceived,
                     [&](GenericXBeeZigBeeNode* n) { seen << "query " + name(n); });
        c << connect(manager, &ApplicationManager::fwUpdateAckReceived,
                     [&](GenericXBeeZigBeeNode* n, quint8 b) {
                         seen << QString("ack-block %1 ").arg(b) + name(n);
                     });
        c << connect(manager, &ApplicationManager::fwUpdateNackReceived,
                     [&](GenericXBeeZigBeeNode* n, quint8 b) {
                         seen << QString("nack-block %1 ").arg(b) + name(n);
                     });
        c << connect(manager, &ApplicationManager::fwUpdateRouterNextHopFound,
                     [&](GenericXBeeZigBeeNode* t, GenericXBeeZigBeeNode* h) {
                         seen << "route " + name(t) + " " + name(h);
                     });
        // The comparison follows with no event loop in between, so the manager has to do its work
        // inside the emit.
        deliver(frames, signalsToSend);
        QCOMPARE(seen, expected);
        // Frames that gave no signal must have been taken out as well, not just those that did.
        QCOMPARE(portManager->receivedSpontaneousPacketList->size(), 0);
        // The manager lives on after this call while the lambdas write to its local list; left
        // connected, they would use that list after its end in the next row.
        for (const auto& conn : c)
            disconnect(conn);
    }

    void bootloaderRepliesOfEverySender_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("reply"); // as the reply signal tells it
        QTest::addColumn<int>("typedSignals");
        // NAK (0x15) for block 3 that names the local node, while the row using it sends it from
        // the stranger.
        const QByteArray nak = QByteArray(1, 0x15) + char(3) + localAddress;
        QTest::newRow("0x91 NAK, sender not listed")
            << bootloaderRx(strangerAddress, nak) << "15 3 0013a20040ffffff:- 0013a20040a1b2c3:+"
            << 0;
        QTest::newRow("0xA0 ACK, sender not listed, names a node not listed")
            << otaStatus(strangerAddress, 0x06, 7, strangerAddress)
            << "06 7 0013a20040ffffff:- 0013a20040ffffff:-" << 0;
        // The single byte R is type 0x52. Without a block number and an address the reply tells
        // block 0 and an empty address, hence the bare ":-". Its sender is listed, so the typed
        // signal comes as well.
        QTest::newRow("0x91 query reply, too short to name a node")
            << bootloaderRx(localAddress, "R") << "52 0 0013a20040a1b2c3:+ :-" << 1;
        QTest::newRow("0xA0 NAK, listed sender")
            << otaStatus(localAddress, 0x15, 2) << "15 2 0013a20040a1b2c3:+ 0013a20040a1b2c3:+"
            << 1;
    }
    // Every bootloader reply is told with its sender's and its named node's
    // addresses, listed or not (+/-); the signals of each type speak only of
    // listed senders.
    void bootloaderRepliesOfEverySender()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, reply);
        QFETCH(int, typedSignals);
        QStringList replies;
        auto listed = [](GenericXBeeNode* n) { return QString(n ? "+" : "-"); };
        auto c = connect(
            manager, &ApplicationManager::fwUpdateBootloaderReplyReceived, [&](BootloaderReply r) {
                // Type as two hex digits, block in decimal, then sender and named node as address
                // and mark: ACK 0x06 for block 7 begins "06 7".
                replies << QString("%1 %2 %3:%4 %5:%6")
                               .arg(r.messageType, 2, 16, QChar('0'))
                               .arg(r.blockNumber)
                               .arg(QString(r.senderAddress64.toHex()), listed(r.sender),
                                    QString(r.namedAddress64.toHex()), listed(r.namedNode));
            });
        QSignalSpy queries(manager, &ApplicationManager::fwUpdateSuccessfulQueryReplyReceived);
        QSignalSpy acks(manager, &ApplicationManager::fwUpdateAckReceived);
        QSignalSpy naks(manager, &ApplicationManager::fwUpdateNackReceived);
        deliver({frame});
        // Cut before the comparisons, since a failing QCOMPARE returns at once and would leave the
        // lambda holding a reference to a dead list.
        disconnect(c);
        QCOMPARE(replies, QStringList{reply});
        // Sums the three typed signals, so a row says how many came but not which one.
        QCOMPARE(queries.count() + acks.count() + naks.count(), typedSignals);
    }

    void emptyListSignalIsIgnored()
    {
        QSignalSpy acks(manager, &ApplicationManager::ackRSSIreceived);
        QSignalSpy sizes(portManager, &PortManager::receivedSpontaneousListSizeChanged);
        // Announces a frame that is not in the list. The manager must neither act on it nor report
        // a new list size.
        emit portManager->spontaneousReceived(0x90);
        QCOMPARE(acks.count(), 0);
        QCOMPARE(sizes.count(), 0);
        deliver({modemStatus()});
        // One notice for one frame, and it carries 0, the size after the frame was taken out.
        QCOMPARE(sizes.count(), 1);
        QCOMPARE(sizes.at(0).at(0).toInt(), 0);
    }

    void atModeEchoByteByByte()
    {
        portManager->setATmode(true);
        QSignalSpy acks(manager, &ApplicationManager::ackRSSIreceived);
        // spontaneous frames are not read in the AT command mode
        deliver({receivePacket(localAddress, rssiTestPayload + ";1;")});
        QCOMPARE(acks.count(), 0);
        // The frame stayed in the list because AT mode leaves it unread; it is removed and deleted
        // here so that later deliveries start from an empty list.
        delete portManager->receivedSpontaneousPacketList->takePacketAt(0);

        // The bytes arrive one at a time and behind other text, so the match has to be found
        // across many signals and not only at the buffer's start.
        const QByteArray echo = "noise" + rssiTestPayload + ";17;";
        for (char c : echo)
            emit portManager->byteOnSerialPort(QByteArray(1, c));
        QCOMPARE(acks.count(), 1);
        QCOMPARE(acks.at(0).at(0).toUInt(), 17u);
        // A matched echo is used up; if it stayed, the next byte could report 17 again.
        QVERIFY(manager->bufferedCharacters().isEmpty());

        // a write in between loses the echo
        for (char c : rssiTestPayload + ";2")
            emit portManager->byteOnSerialPort(QByteArray(1, c));
        // A sent packet makes the manager drop the unfinished echo, so the closing semicolon that
        // follows completes nothing and the count stays at 1.
        emit portManager->packetSent(0x10, 0);
        emit portManager->byteOnSerialPort(";");
        QCOMPARE(acks.count(), 1);
    }

    void atModeBufferStaysSmall()
    {
        portManager->setATmode(true);
        // The manager is shared, so bytes gathered in the test before are dropped first.
        manager->clearSerialBuffer();
        QSignalSpy acks(manager, &ApplicationManager::ackRSSIreceived);
        const QByteArray junk(5000, 'z');
        emit portManager->byteOnSerialPort(junk);
        // None of the 5000 bytes can be part of an echo any more, so what is kept must be shorter
        // than the payload itself.
        QVERIFY(manager->bufferedCharacters().size() < rssiTestPayload.size());
        // an echo that can no longer complete is not kept ...
        emit portManager->byteOnSerialPort(rssiTestPayload + ";12a");
        // The letter after 12 rules out a closing semicolon, so the payload before it is given up
        // too.
        QVERIFY(manager->bufferedCharacters().size() < rssiTestPayload.size());
        // ... while a later one still matches
        emit portManager->byteOnSerialPort(rssiTestPayload + ";4");
        // An echo still open is kept whole, with nothing of the earlier junk before it.
        QCOMPARE(manager->bufferedCharacters(), rssiTestPayload + ";4");
        // The number is split between two signals, 4 and then 2, and must be read as 42.
        emit portManager->byteOnSerialPort("2;");
        QCOMPARE(acks.count(), 1);
        QCOMPARE(acks.at(0).at(0).toUInt(), 42u);
    }
};

QTEST_MAIN(TestApplicationManager)
#include "tst_applicationmanager.moc"
