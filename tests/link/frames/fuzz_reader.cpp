// libFuzzer target over the reader's frame assembly: the input, after a
// first byte that picks the mode (escaped or unescaped API mode, AT command
// mode, a command-mode discovery, an awaited answer), is what the port
// delivers to PortReaderThread::readFrame, which runs in the fuzzer's thread
// until the bytes are used up. Whatever it files is taken out again.
#include "core/config/Globals.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"
#include "link/PortReaderThread.h"
#include "link/XBeeFrames.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>

namespace
{

// Hands out the input one call at a time; past its end the port fails, so
// that a frame left incomplete ends the run.
class InputPort : public GenericPort
{
public:
    int openPort(const QString&) override { return 0; }
    QStringList availablePorts() override { return {}; }
    int setPortParameters(const QString&, const QString&, const QString&, const QString&,
                          const QString&) override
    {
        return 1;
    }
    int closePort() override { return 0; }
    int flushPort() override { return 1; }
    int setRts(bool) override { return 1; }
    int readData(char* buffer, int count) override
    {
        if (at >= size)
            return -1;
        // A zero byte after a 0xFF stands for a read time-out.
        if (at + 1 < size && data[at] == 0xFF && data[at + 1] == 0x00) {
            at += 2;
            return 0;
        }
        const int n = std::min(count, size - at);
        std::copy_n(data + at, n, buffer);
        at += n;
        return n;
    }
    int writeData(const char*, int count) override { return count; }

    const uint8_t* data = nullptr;
    int size = 0;
    int at = 0;
};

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
        delete pm->port;
        pm->port = port = new InputPort;
        pm->readerThread->iCanRun = true;
        PortManager* m = pm;
        QObject::connect(
            pm, &PortManager::responseReceived, pm,
            [m](quint8 type, uint key) {
                if (type == FrameType::AtResponse)
                    delete m->takeAtResponse(key);
                else if (type == FrameType::RemoteAtResponse)
                    delete m->takeRemoteAtResponse(key);
                else if (type == FrameType::TransmitStatus)
                    delete m->takeTransmitStatus(key);
            },
            Qt::DirectConnection);
        QObject::connect(
            pm, &PortManager::spontaneousReceived, pm,
            [m](quint8) { delete m->takeSpontaneousPacket(); }, Qt::DirectConnection);
    }

    QCoreApplication* app;
    QTemporaryDir conf;
    PortManager* pm;
    InputPort* port;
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
