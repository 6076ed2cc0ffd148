#pragma once

// The node settings tab against the real link, node list and frame
// interpreter, shown offscreen, with the simulated module (and its remote
// nodes) on a pseudo-terminal on the other side.

#include "SimulatedModule.h"
#include "app/portpage/MessageBoxAnswerer.h"
#include "link/AtCommandPackets.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"
#include "link/XBeePacket.h"
#include "link/port/QueuedSpy.h"
#include "network/AtCommandDescription.h"
#include "network/GenericXBeeNode.h"
#include "network/MnemonicStringManager.h"
#include "network/NetworkManager.h"
#include "network/NodeTreeWidget.h"
#include "network/ParameterComboBox.h"
#include "network/atCommandList.h"
#include "nodeconfig/CommandTreeWidgetItem.h"
#include "nodeconfig/NodeSettingsWidget.h"
#include "shell/AppResources.h"
#include "shell/ApplicationManager.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

constexpr quint64 localAddress = 0x0013A20040A1B2C3ULL;

inline QByteArray hex64(quint64 address)
{
    return QByteArray::number(address, 16).rightJustified(16, '0');
}

struct SettingsBench {
    // flowControl "Software" makes the writer wait for each answer.
    explicit SettingsBench(const qvsim::SimConfig& config, const QString& flowControl = "None")
        : sim(std::make_unique<qvsim::SimulatedModule>(config))
    {
        at = config.firmware == qvsim::SimConfig::AtFirmware;
        port = std::make_unique<PortManager>(0, true);
        ok = port->port->openPort(sim->slavePath()) >= 0;
        port->configurePort("115200", flowControl, "8", "None", "1");
        port->setAPIEscapeEnabled(config.escaped);
        port->setATmode(at);
        port->startThreads();
        network = std::make_unique<NetworkManager>(port.get());
        frames = std::make_unique<ApplicationManager>(port.get(), network.get());
        mnemonics = std::make_unique<MnemonicStringManager>("mnemonics.zel", home.path(),
                                                            "Location", 1, nullptr);
        tab = std::make_unique<NodeSettingsWidget>(port.get(), network.get(), mnemonics.get(),
                                                   frames.get(), nullptr);
        tab->resize(1100, 800);
        tab->show();
    }
    ~SettingsBench()
    {
        tab.reset();
        frames.reset();
        network.reset();
        port->stopThreads();
        port.reset();
        sim.reset();
    }

    GenericXBeeNode* startLocal()
    {
        const qvsim::SimNode& l = sim->config().local;
        network->initializeNetwork(QString::fromLatin1(l.ni), hex64(l.address64), l.vr.toHex(),
                                   l.hv.toHex(), at);
        return network->localNode();
    }
    // Discovers the simulator's remote nodes; returns them by address.
    QList<GenericXBeeNode*> discover(int count)
    {
        network->networkDiscovery();
        QList<GenericXBeeNode*> found;
        if (!QTest::qWaitFor([&]() { return network->numberOfRemoteNodes() >= count; }, 15000))
            return found;
        for (const qvsim::SimNode& n : sim->nodes())
            found << network->nodeByAddress64Hex(hex64(n.address64));
        return found;
    }

    // The local module and one remote node behind it; returns the remote
    // node once discovered (null when discovery did not find it).
    GenericXBeeNode* startWithRemote(const qvsim::SimNode& remote)
    {
        sim->addNode(remote);
        startLocal();
        const QList<GenericXBeeNode*> found = discover(1);
        return found.isEmpty() ? nullptr : found[0];
    }

    // A positive anchor for checks that something did not happen: a read of
    // the local module's VR (queued, so that it applies nothing) goes out
    // behind every frame queued before it and is answered after every answer
    // the module sent before it. Once the tab's slots have seen its answer,
    // the module has received all earlier frames and the tab has handled
    // all earlier answers. False when the answer does not come in time.
    bool settle(int timeoutMs = 10000)
    {
        QueuedSpy answers(port.get(), &PortManager::responseReceived);
        const uint key = port->sendAtCommand(QStringLiteral("VR"), QByteArray(), false);
        const bool answered = QTest::qWaitFor(
            [&] {
                for (const QVariantList& call : answers)
                    if (call.value(1).toUInt() == key)
                        return true;
                return false;
            },
            timeoutMs);
        delete port->takeAtResponse(key);
        return answered;
    }

    CommandTreeWidgetItem* item(const QString& mnemonic) const { return tab->itemOf(mnemonic); }
    QString current(const QString& mnemonic) const
    {
        return item(mnemonic)->text(CommandTreeWidgetItem::CurrentColumn);
    }
    QString newValue(const QString& mnemonic) const
    {
        return item(mnemonic)->text(CommandTreeWidgetItem::NewColumn);
    }
    void choose(const QString& mnemonic) { tab->tree()->setCurrentItem(item(mnemonic)); }
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : tab->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    void press(const QString& text) { button(text)->click(); }
    bool barFull() const
    {
        const QProgressBar* bar = tab->progress();
        return bar->maximum() > 0 && bar->value() == bar->maximum();
    }

    QTemporaryDir home;
    std::unique_ptr<qvsim::SimulatedModule> sim;
    std::unique_ptr<PortManager> port;
    std::unique_ptr<NetworkManager> network;
    std::unique_ptr<ApplicationManager> frames;
    std::unique_ptr<MnemonicStringManager> mnemonics;
    std::unique_ptr<NodeSettingsWidget> tab;
    MessageBoxAnswerer boxes;
    bool at = false;
    bool ok = false;
};
