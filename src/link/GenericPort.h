#pragma once

#include <QString>
#include <QStringList>

// The link's view of a serial port. One implementation per platform
// (SerialPort); the port manager owns one and hands it to its reader and
// writer threads, the port page, the terminal and the firmware updater.
class GenericPort
{
public:
    virtual ~GenericPort() = default;

    // 0 opened, -1 failed.
    virtual int openPort(const QString& name) = 0;
    // The names (paths) of the ports that can be opened; empty when none.
    virtual QStringList availablePorts() = 0;
    // Stores the five texts and programs the open port. Nonzero on success.
    virtual int setPortParameters(const QString& speed, const QString& flowControl,
                                  const QString& dataBits, const QString& parity,
                                  const QString& stopBits) = 0;
    // Whether a port is open now (a port that cannot tell says yes).
    virtual bool isOpen() const { return true; }
    // 0 closed, -1 failed or not open.
    virtual int closePort() = 0;
    // Lets pending output drain (bounded), then discards unread input. Nonzero on success.
    virtual int flushPort() = 0;
    // RTS on or off, DTR on in both cases. Nonzero on success.
    virtual int setRts(bool on) = 0;
    // Bytes read into buffer; 0 when nothing arrived within the read time-out;
    // -1 on failure (hang-up, end of file, port not open).
    virtual int readData(char* buffer, int count) = 0;
    // Bytes written (fewer than count when the write time-out passed); -1 when
    // nothing could be written.
    virtual int writeData(const char* data, int count) = 0;

    // Why the last failed read or write failed, in a few words ("the device
    // hung up or went away", the system's text); empty when none failed since
    // the port opened, or when the port does not know.
    virtual QString ioError() const { return QString(); }

    // Makes a readData() that waits for input return at once (with 0 unless the
    // port is being closed). The port manager calls it when it stops its reader.
    virtual void wakeReader() {}

    // When the last write that sent bytes ended (steady clock, milliseconds),
    // whoever wrote (the writer thread, the terminal, the firmware updater),
    // and how many bytes it sent; false when the port does not know.
    virtual bool lastWrite(qint64& steadyMs, int& count) const
    {
        Q_UNUSED(steadyMs);
        Q_UNUSED(count);
        return false;
    }

    // Why the last openPort failed (the system's reason, with a hint where
    // one applies); empty after a successful opening or when the port does not know.
    QString openError;
    QString portName;
    QString speed;
    QString flowControl;
    QString dataBits;
    QString parity;
    QString stopBits;
};
