#pragma once

// Shared set-up of the probe, matcher and scanner tests: an empty
// configuration directory (every built-in default) and a port manager on the
// simulator's slave side.

#include "SimulatedModule.h"
#include "core/config/Globals.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"

#include <QTemporaryDir>

namespace probetest
{

inline void useDefaultConfiguration()
{
    static QTemporaryDir emptyConf;
    portManagerConfigurationDirectory = emptyConf.path();
    packetCollectionsConfigurationDirectory = emptyConf.path();
}

// Opens and configures the manager's port on the simulator and starts the
// link's threads, as the port page does before it starts the probe.
inline bool openLink(PortManager& pm, qvsim::SimulatedModule& sim, bool escaped,
                     const QString& speed = QStringLiteral("115200"),
                     const QString& flow = QStringLiteral("Software"))
{
    if (pm.port->openPort(sim.slavePath()) != 0)
        return false;
    pm.configurePort(speed, flow, QStringLiteral("8"), QStringLiteral("None"), QStringLiteral("1"));
    pm.port->flushPort();
    pm.setAPIEscapeEnabled(escaped);
    pm.startThreads();
    return true;
}

inline QString logLine(const QString& sender, const QString& text)
{
    return sender + QStringLiteral(" - ") + text;
}

} // namespace probetest
