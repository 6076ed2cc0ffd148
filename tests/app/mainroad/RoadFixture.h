#pragma once

// The main window against the simulated module on a pseudo-terminal, for the
// tests that walk the road from "Open Port" to a working network: the
// program's start-up reading, the module and its remote nodes, the window,
// and an answerer for the questions on the way.

#include "SimulatedModule.h"
#include "app/CurrentConnectionStatusWidget.h"
#include "app/MainPageWidget.h"
#include "app/MainWindow.h"
#include "app/portpage/MessageBoxAnswerer.h"
#include "core/config/Globals.h"
#include "link/PortManager.h"
#include "link/SerialPort.h"
#include "network/atCommandList.h"
#include "shell/PortParameterWidget.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Points the program at the configuration in `conf` and at `home` for its
// data, and reads what the program reads when it starts.
inline bool startFromConfiguration(const QString& conf, const QString& home)
{
    configurationDirectory = conf;
    firmwareDirectory = conf + QStringLiteral("/xbee_firmware");
    propagateConfigurationDirectory();
    homeDataDirectory = QDir(home);
    return loadGlobalParameters() && atCommandList::initializeCommandLists();
}

struct Road {
    // The module shows up as `port`; without one, it shows up in a folder of
    // the road's own, the only place the window's port list looks.
    Road(const qvsim::SimConfig& cfg, int remoteNodes, const QString& port = QString())
    {
        sim = std::make_unique<qvsim::SimulatedModule>(cfg);
        portPath = port.isEmpty() ? ports.filePath("ttyUSB0") : port;
        ok = sim->isValid() && sim->createSymlink(portPath);
        sim->addRouters(remoteNodes);
        window = std::make_unique<MainWindow>();
        if (port.isEmpty())
            static_cast<SerialPort*>(window->linkManager()->port)
                ->setPortSearch({ports.path()}, {"ttyUSB*"});
        window->show();
        page = window->portPage();
        panel = page->parameters();
    }
    ~Road()
    {
        window.reset();
        sim.reset();
    }
    QString statusLocal() const { return window->statusWidget()->localLabel()->text(); }
    QString statusRemote() const { return window->statusWidget()->remoteLabel()->text(); }
    bool tabEnabled(int tab) const { return window->tabs()->isTabEnabled(tab); }

    QTemporaryDir ports;
    QString portPath;
    std::unique_ptr<qvsim::SimulatedModule> sim;
    std::unique_ptr<MainWindow> window;
    MainPageWidget* page = nullptr;
    PortParameterWidget* panel = nullptr;
    MessageBoxAnswerer boxes;
    bool ok = false;
};

inline void clickItem(QListWidget* list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(row)).center());
}

inline void choose(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
}
