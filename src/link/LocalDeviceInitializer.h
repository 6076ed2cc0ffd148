#pragma once

#include <QByteArray>
#include <QThread>
#include <atomic>

class PortManager;
struct LinkEvent;

// The speed at which a module's serial bootloader talks, whatever the speed
// of its firmware.
constexpr const char serialBootloaderSpeed[] = "115200";

// True when bytes read from a port hold the serial bootloader's own text: its
// prompt "BL >" or the title of its menu.
bool showsSerialBootloader(const QByteArray& bytes);

// Probes the module on the manager's open port: tries the AT command mode
// ("+++") when allowed, then asks VR, HV, SH, SL and NI and announces the
// module with the manager's deviceFound. The manager's ldiAnswerInterpreter
// (GUI thread) takes the answers and wakes this thread.
class LocalDeviceInitializer : public QThread
{
    Q_OBJECT
public:
    explicit LocalDeviceInitializer(PortManager* manager);

    // Asks a running probe to end at its next step (every wait is sliced, so
    // within a few tens of milliseconds); it then announces nothing. Cleared
    // by the next start through the manager.
    void stop();
    void allowRun();

    PortManager* manager;

signals:
    void startCommandTimer();

protected:
    void run() override;

private:
    bool stopping() const;
    // Waits on the event from `marked` for at most ms, in slices so that a
    // stop is seen; true when woken (and not stopped).
    bool waitSliced(LinkEvent& event, quint64 marked, int ms) const;
    // "+++" and its answer: true when the module answered exactly "OK".
    bool tryCommandMode();
    // Sends the query, waits for its answer; true when answered in time.
    bool ask(const QString& command);
    // Reads the CT or NT answer: true with the value when it converts.
    bool askNumber(const QString& command, uint& value);
    void endWithoutModule();
    // Nothing answered the queries: true when the module shows its serial
    // bootloader's text, in what was read so far or in answer to a carriage return.
    bool lookForBootloader();
    bool probeTextShowsBootloader(quint64& generation);

    std::atomic<bool> stopRequested{false};
};
