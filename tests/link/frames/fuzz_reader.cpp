// libFuzzer target over the reader's frame assembly: the input, after a
// first byte that picks the mode (escaped or unescaped API mode, AT command
// mode, a command-mode discovery, an awaited answer), is what the port
// delivers to PortReaderThread::readFrame, which runs in the fuzzer's thread
// until the bytes are used up. Whatever it files is taken out again.
#include "core/config/Globals.h"
#include "link/PortManager.h"
#include "link/PortReaderThread.h"
#include "link/XBeeFrames.h"
#include "link/frames/FuzzInputPort.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace
{

struct Harness {
    Harness()
    {
        static int argc = 1;
        static char name[] = "fuzz_reader";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        portManagerConfigurationDirectory = conf.path();
        packetCollectionsConfigurationDirectory = conf.path();
        pm = new PortManager(0, true);
        port = installFuzzInputPort(pm);
        PortManager* m = pm;
        QObject::connect(
            pm, &PortManager::spontaneousReceived, pm,
            [m](quint8) { delete m->takeSpontaneousPacket(); }, Qt::DirectConnection);
    }

    QCoreApplication* app;
    QTemporaryDir conf;
    PortManager* pm;
    FuzzInputPort* port;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness h;
    if (size < 1 || size > 8192)
        return 0;
    const quint8 mode = data[0];
    h.port->data = data + 1;
    h.port->size = int(size - 1);
    h.port->at = 0;
    PortManager& pm = *h.pm;
    pm.apiEscapeEnabled = mode & 1;
    pm.atMode = mode & 2;
    {
        std::lock_guard<std::mutex> locker(pm.commandAnswerArrived.mutex);
        pm.ndDiscovering = mode & 4;
        pm.ndLineCount = 0;
        pm.overwriteAnswer = !(mode & 8);
        pm.awaitedAnswer = PortManager::AwaitedAnswer((mode >> 4) & 3);
        pm.commandModeAnswer.clear();
    }
    while (h.pm->readerThread->readFrame() != PortReaderThread::PORT_ERROR) {
    }
    return 0;
}
