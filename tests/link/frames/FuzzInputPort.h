#pragma once

// The port of the libFuzzer targets that drive the reader: it delivers the
// fuzzer's input to PortReaderThread::readFrame.

#include "link/FrameTypes.h"
#include "link/GenericPort.h"
#include "link/PortManager.h"
#include "link/PortReaderThread.h"

#include <algorithm>
#include <cstdint>

// Hands out the input one call at a time; past its end the port fails, so
// that a frame left incomplete ends the run.
class FuzzInputPort : public GenericPort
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

// Puts a FuzzInputPort in the port manager's place and lets its reader run in
// the calling thread. The answers it files are taken out again at once, so
// that they do not pile up from run to run.
inline FuzzInputPort* installFuzzInputPort(PortManager* pm)
{
    delete pm->port;
    auto* port = new FuzzInputPort;
    pm->port = port;
    pm->readerThread->iCanRun = true;
    QObject::connect(
        pm, &PortManager::responseReceived, pm,
        [pm](quint8 type, uint key) {
            if (type == FrameType::AtResponse)
                delete pm->takeAtResponse(key);
            else if (type == FrameType::RemoteAtResponse)
                delete pm->takeRemoteAtResponse(key);
            else if (type == FrameType::TransmitStatus)
                delete pm->takeTransmitStatus(key);
        },
        Qt::DirectConnection);
    return port;
}
