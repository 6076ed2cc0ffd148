#include "core/config/Globals.h"
#include "core/testutil/BoundedWait.h"
#include "core/testutil/CoreTestUtil.h"
#include "link/PortManager.h"
#include "network/Coordinator.h"
#include "network/EndDevice.h"
#include "network/GenericXBee868Node.h"
#include "network/GenericXBee900Node.h"
#include "network/GenericXBeeNode.h"
#include "network/NetworkManager.h"
#include "network/Router.h"
#include "network/model/AnnouncedNode.h"
#include "network/model/CatalogueFixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
QList<int> ints(const QSignalSpy& spy)
{
    QList<int> result;
    for (const QList<QVariant>& call : spy)
        result << call.at(0).toInt();
    return result;
}
} // namespace

// The node list without a radio: the local node, node classes, look-ups,
// names, and the count of remote nodes through hide, remove and reset.
// Remote nodes are listed through discovery records in the AT command
// mode, where a record lists its node at once.
class TestNodeList : public QObject
{
    Q_OBJECT
    std::unique_ptr<PortManager> port;
    std::unique_ptr<NetworkManager> network;

    GenericXBeeNode* announce(quint64 address, quint16 address16, const QString& NI)
    {
        return announceRemoteNode(network.get(), address, address16, NI);
    }

private slots:
    void init()
    {
        port = std::make_unique<PortManager>(0, true);
        network = std::make_unique<NetworkManager>(port.get());
        port->setATmode(true);
    }
    void cleanup()
    {
        network.reset();
        port.reset();
    }

    // The class a module's HV and VR select.
    void nodeClasses_data()
    {
        QTest::addColumn<QByteArray>("HV");
        QTest::addColumn<QByteArray>("VR");
        QTest::addColumn<QString>("className");
        QTest::addColumn<bool>("isAT"); // with the caller's flag false
        QTest::newRow("unknown hardware")
            << QByteArray("2A01") << QByteArray("21A7") << "GenericXBeeNode" << false;
        QTest::newRow("868") << QByteArray("1D41") << QByteArray("8060") << "GenericXBee868Node"
                             << false;
        QTest::newRow("900") << QByteArray("1b02") << QByteArray("8070") << "GenericXBee900Node"
                             << false;
        QTest::newRow("coordinator AT")
            << QByteArray("1947") << QByteArray("20A7") << "Coordinator" << true;
        QTest::newRow("coordinator API, upper case")
            << QByteArray("1A4B") << QByteArray("21A7") << "Coordinator" << false;
        QTest::newRow("router AT") << QByteArray("1947") << QByteArray("22A7") << "Router" << true;
        QTest::newRow("router API")
            << QByteArray("1747") << QByteArray("23A7") << "Router" << false;
        QTest::newRow("end device AT")
            << QByteArray("1847") << QByteArray("28A7") << "EndDevice" << true;
        QTest::newRow("end device API")
            << QByteArray("1947") << QByteArray("29A7") << "EndDevice" << false;
        QTest::newRow("other ZigBee firmware")
            << QByteArray("1947") << QByteArray("24a0") << "GenericXBeeNode" << false;
        QTest::newRow("one-character VR")
            << QByteArray("1947") << QByteArray("2") << "GenericXBeeNode" << false;
    }
    void nodeClasses()
    {
        QFETCH(QByteArray, HV);
        QFETCH(QByteArray, VR);
        QFETCH(QString, className);
        QFETCH(bool, isAT);
        CatalogueFixture fx;
        for (const char* hv : {"0x17", "0x18", "0x19", "0x1A", "0x1B", "0x1D"})
            fx.write(QString("all/f%1.mxi").arg(hv),
                     CatalogueFixture::header("XBee", hv, "21A7", "ROUTER") +
                         "[ID][0][PAN ID][E;0-FF][Pan]\n");
        QVERIFY(atCommandList::initializeCommandLists());
        std::unique_ptr<GenericXBeeNode> node(network->createNode(VR, HV, false));
        QCOMPARE(QString(node->metaObject()->className()), className);
        QCOMPARE(node->ImAt, isAT);
        QVERIFY(node->ImLocal);
    }

    // "NetworkManager.zel": ND_TIMEOUT_MS starts the automatic discovery
    // from construction; a value that does not convert keeps the defaults of
    // the keys after it.
    void parameterFile()
    {
        if (!QFileInfo::exists(QStringLiteral(QV_TEST_BIN_DIR "/qv-encrypt")))
            QSKIP("the configuration encrypter is not built");
        QTemporaryDir conf;
        const QString saved = networkManagerConfigurationDirectory;
        networkManagerConfigurationDirectory = conf.path();
        const QString file = conf.path() + "/NetworkManager.zel";

        QVERIFY(coretest::encryptLines(
            file, {"# test", "ND_TIMEOUT_MS = 40", "ND_REQUESTS_TIMEOUT_TQ = 3"}));
        {
            QSignalSpy queued(port.get(), &PortManager::sentPacketListSizeChanged);
            NetworkManager periodic(port.get());
            QCOMPARE(periodic.networkDiscoveryPeriod(), 40);
            QCOMPARE(periodic.requestsTimeoutTicks(), 3);
            QVERIFY(periodic.isNetworkDiscoveryTimerActive());
            QV_TRY_VERIFY(queued.count() >= 2, // ND, every 40 ms
                          QStringLiteral("the discovery timer did not queue ND twice (%1 queued)")
                              .arg(queued.count()),
                          10000);
        }
        QVERIFY(coretest::encryptLines(file, {"ND_REQUESTS_TIMEOUT_TQ = 4", "ND_TIMEOUT_MS = x",
                                              "ND_REQUESTS_TIMEOUT_TQ = 5"}));
        {
            NetworkManager refused(port.get());
            QCOMPARE(refused.requestsTimeoutTicks(), 4);
            QCOMPARE(refused.networkDiscoveryPeriod(), 0);
            QVERIFY(!refused.isNetworkDiscoveryTimerActive());
        }
        // A value that is negative as a signed number switches it off too.
        QVERIFY(coretest::encryptLines(file, {"ND_TIMEOUT_MS = 4294967295"}));
        {
            NetworkManager off(port.get());
            QVERIFY(!off.isNetworkDiscoveryTimerActive());
        }
        networkManagerConfigurationDirectory = saved;
    }

    // The local node is listed once; a second one with the same address is
    // refused and the first stays.
    void localNode()
    {
        QSignalSpy found(network.get(), &NetworkManager::newNodeFound);
        QSignalSpy count(network.get(), &NetworkManager::numberOfRemoteNodesChanged);
        QVERIFY(network->initializeNetwork("LOCAL", "0013A20040A1B2C3", "21a7", "1947"));
        GenericXBeeNode* local = network->localNode();
        QVERIFY(local);
        QCOMPARE(local->address64Text(), QString("0013a20040a1b2c3"));
        QCOMPARE(local->NI, QString("LOCAL"));
        QVERIFY(!network->initializeNetwork("OTHER", "0013a20040a1b2c3", "21a7", "1947", true));
        QCOMPARE(network->localNode(), local);
        QCOMPARE(found.count(), 1);
        QCOMPARE(count.count(), 0);
        QCOMPARE(network->nodes().size(), 1);

        // A null node in a name change stands for the local node.
        QSignalSpy names(network.get(), &NetworkManager::NIchanged);
        emit port->NIchanged(nullptr, QByteArray("NEWNAME\0x", 9));
        QCOMPARE(local->NI, QString("NEWNAME"));
        QCOMPARE(names.count(), 1);
        QCOMPARE(names[0][0].value<GenericXBeeNode*>(), local);

        network->resetNetwork(true);
        QVERIFY(!network->localNode());
        emit port->NIchanged(nullptr, QByteArray("X"));
        QCOMPARE(names.count(), 1);
    }

    // Look-ups by key, 64-bit address (bytes of any pointer type, raw byte
    // array, hexadecimal text), 16-bit address (bytes, text) and NI; a removed
    // node is no longer found but stays usable, a hidden node stays listed.
    void lookUps()
    {
        GenericXBeeNode* a = announce(0x0013A20040A1B2C3ULL, 0x1A2B, "ALPHA");
        GenericXBeeNode* b = announce(0x0013A20040A1B2C4ULL, 0x0001, "BETA");
        QVERIFY(a && b && a != b);
        const quint8 raw64[8] = {0x00, 0x13, 0xA2, 0x00, 0x40, 0xA1, 0xB2, 0xC3};
        QCOMPARE(network->nodeByKey(0x0013A20040A1B2C3ULL), a);
        QCOMPARE(network->nodeByAddress64(raw64), a);
        QCOMPARE(network->nodeByAddress64(reinterpret_cast<const char*>(raw64)), a);
        QCOMPARE(network->nodeByAddress64(QByteArray(reinterpret_cast<const char*>(raw64), 8)), a);
        QCOMPARE(network->nodeByAddress64Hex("0013a20040a1b2c4"), b);
        QCOMPARE(network->nodeByAddress64Text("0013A20040A1B2C4"), b);
        const quint8 raw16[2] = {0x1A, 0x2B};
        QCOMPARE(network->nodeByAddress16(raw16), a);
        QCOMPARE(network->nodeByAddress16(QByteArray("\x00\x01", 2)), b);
        QCOMPARE(network->nodeByAddress16Hex(QByteArray("1a2b\0zz", 7)), a);
        QCOMPARE(network->nodeByAddress16Hex("1A2B"), nullptr);
        QCOMPARE(network->nodeByNI("BETA"), b);
        QCOMPARE(network->nodeByNI("beta"), nullptr);
        QCOMPARE(network->nodeByAddress64(QByteArray("\x00\x13", 2)), nullptr);

        network->hideRemoteNode(b);
        QCOMPARE(network->nodeByNI("BETA"), b);
        network->removeRemoteNode(a);
        QCOMPARE(network->nodeByKey(0x0013A20040A1B2C3ULL), nullptr);
        QCOMPARE(a->NI, QString("ALPHA"));
        QCOMPARE(network->nodes().size(), 1);
    }

    // Only real changes count: hiding counts a listed, visible node down
    // once; removing counts down only a node that was not hidden; a reset
    // clears the hidden nodes; the count never goes negative. An
    // over-the-air update hides the node at its start and removes it at its
    // end.
    void remoteNodeCount()
    {
        QVERIFY(network->initializeNetwork("LOCAL", "0013A20040000001", "21a7", "1947"));
        QSignalSpy count(network.get(), &NetworkManager::numberOfRemoteNodesChanged);
        QSignalSpy hidden(network.get(), &NetworkManager::nodeHidden);
        QSignalSpy removed(network.get(), &NetworkManager::nodeRemoved);
        GenericXBeeNode* a = announce(0x0013A20040000002ULL, 2, "A");
        GenericXBeeNode* b = announce(0x0013A20040000003ULL, 3, "B");
        GenericXBeeNode* c = announce(0x0013A20040000004ULL, 4, "C");
        QVERIFY(announce(0x0013A20040000004ULL, 4, "C-again") == c); // listed once
        QCOMPARE(ints(count), QList<int>() << 1 << 2 << 3);
        count.clear();

        // Update of A: hidden, then removed.
        network->hideRemoteNode(a);
        network->hideRemoteNode(a);
        network->removeRemoteNode(a);
        network->removeRemoteNode(a);
        QCOMPARE(ints(count), QList<int>() << 2);
        QCOMPARE(hidden.count(), 2);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(network->numberOfRemoteNodes(), 2);

        // The local node is neither hidden nor removed.
        network->hideRemoteNode(network->localNode());
        network->removeRemoteNode(network->localNode());
        network->hideRemoteNode(nullptr);
        network->removeRemoteNode(nullptr);
        QCOMPARE(ints(count), QList<int>() << 2);
        QVERIFY(network->localNode());

        network->removeRemoteNode(b);
        network->hideRemoteNode(c);
        QCOMPARE(ints(count), QList<int>() << 2 << 1 << 0);

        // Reset while C's update runs; C's late removal changes nothing.
        QSignalSpy reset(network.get(), &NetworkManager::networkReset);
        network->resetNetwork();
        QCOMPARE(reset.count(), 1);
        network->removeRemoteNode(c);
        network->hideRemoteNode(b);
        QCOMPARE(ints(count), QList<int>() << 2 << 1 << 0 << 0);
        QCOMPARE(network->numberOfRemoteNodes(), 0);
        QVERIFY(network->localNode());

        // Listed again after the reset, C counts and hides normally.
        GenericXBeeNode* again = announce(0x0013A20040000004ULL, 4, "C");
        QVERIFY(again && again != c);
        network->hideRemoteNode(again);
        network->removeRemoteNode(again);
        QCOMPARE(ints(count), QList<int>() << 2 << 1 << 0 << 0 << 1 << 0);
    }
};

QTEST_MAIN(TestNodeList)
#include "tst_nodelist.moc"
