// Simulated XBee radio module on a pseudo-terminal.
//
// A SimulatedModule opens a pseudo-terminal (raw mode), publishes the slave
// path (slavePath()) for the program to open, and plays one local module on
// the master side from a thread of its own:
//
//  * API firmware, unescaped (AP=1) or escaped (AP=2): answers 0x08/0x09
//    (local AT: read, set, WR, AC, ND, %P ...), 0x17 (remote AT, 0x97),
//    0x10/0x11 (0x8B; 0x11 to the loopback cluster 0x0012 on endpoint 0xE8 of
//    a known node comes back as 0x91), node discovery (one 0x88 per remote
//    node, then the final empty one) and sends spontaneous frames on demand.
//  * AT (transparent) firmware: "+++" with the guard time checked (strict) or
//    not (lenient), command lines, values with or without leading zeros, ND
//    lines, IS, CN, the command-mode timer CT, transparent data.
//  * The serial bootloader: menu and "BL > " prompt, XModem-CRC upload,
//    "Serial upload complete", restart.
//  * Fault injection: answer delays, dropped answers, ignored commands, bad
//    checksums, frames split across writes, junk bytes, hang-up.
//
// Every byte received and every decoded request is logged; tests wait on the
// log with waitForRequest()/waitForReceived(). All public members are
// thread-safe. The program may close and reopen the slave as often as it
// likes; the module keeps its state.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include "SimBootloaderFaults.h"
#include "SimCatalogue.h"

#include <functional>
#include <memory>
#include <thread>

namespace qvsim
{

/// Device types of the node-identification record.
enum DeviceType : quint8 { Coordinator = 0, Router = 1, EndDevice = 2 };

/// One radio (the local module's identity or a remote node).
struct SimNode {
    quint64 address64 = 0;
    quint16 address16 = 0xFFFE;
    QByteArray ni; ///< node identifier (at most 20 characters on the wire)
    quint16 parent16 = 0xFFFE;
    quint8 deviceType = Router;
    quint8 status = 0; ///< status byte of the ND record / source event of 0x95
    quint16 profileId = 0xC105;
    quint16 manufacturerId = 0x101E;
    bool withDeviceTypeIdentifier = false; ///< append DD to ND records and 0x95
    quint32 deviceTypeIdentifier = 0;
    QByteArray vr; ///< firmware version bytes, e.g. 0x21 0xA7
    QByteArray hv; ///< hardware version bytes, e.g. 0x19 0x4B
    /// Further AT parameters (command -> value bytes), answered to remote AT
    /// requests (and, for the local module, to local ones). SH, SL, MY, NI, VR,
    /// HV are derived from the fields above and need not be listed.
    QMap<QByteArray, QByteArray> params;
    /// Command -> status to answer instead of a value (e.g. "NI" -> 4).
    QMap<QByteArray, quint8> commandStatus;
    /// Values written but not yet in effect (command -> value): a remote AT
    /// request without the apply option queues, as 0x09 does on the local
    /// module; reads answer the value in effect until an applying frame or
    /// "AC" moves the queue into effect.
    QMap<QByteArray, QByteArray> queued;
    /// Registers of the node's firmware with their factory values (empty: no
    /// catalogue describes the firmware; then any command in params is known
    /// and any write is taken). Filled by the ready-made nodes below.
    SimRegisters registers;
    /// Values "WR" saved (empty: none saved since the node was made); "FR"
    /// puts them back into effect.
    QMap<QByteArray, QByteArray> saved;
    bool silent = false;          ///< answers no remote AT request at all
    bool loopback = true;         ///< echoes the loopback cluster (0x0012, endpoint 0xE8)
    bool discoverable = true;     ///< answers ND
    quint8 deliveryStatus = 0x00; ///< delivery status of 0x8B for data sent to it
    int echoLossEvery = 0;        ///< every Nth loopback echo is lost (0: none); SimEchoLoss.cpp
    int echoesSeen = 0;           ///< loopback echoes due so far

    /// Counts one loopback echo that is due; true when it is to be lost.
    bool echoLost();

    // Ready-made nodes of each family (hardware 0x19 ZigBee, 0x1D 868, 0x1B 900).
    static SimNode zigbeeCoordinator(quint64 address64, const QByteArray& ni,
                                     bool atFirmware = false);
    static SimNode zigbeeRouter(quint64 address64, quint16 address16, const QByteArray& ni,
                                bool atFirmware = false);
    static SimNode zigbeeEndDevice(quint64 address64, quint16 address16, const QByteArray& ni,
                                   quint16 parent16 = 0x0000, bool atFirmware = false);
    static SimNode xbee868(quint64 address64, const QByteArray& ni);
    static SimNode xbee900(quint64 address64, const QByteArray& ni);

    /// Value of an AT parameter as this node answers it (empty: unknown).
    QByteArray value(const QByteArray& command) const;
    /// Puts a value into effect at once (NI into ni, the rest into params).
    void setValue(const QByteArray& command, const QByteArray& value);
    /// Puts every queued value into effect, in command order.
    void applyQueued();
    /// Loads the registers of the node's firmware (hv, vr) and puts their
    /// factory values into params where params holds none.
    void loadRegisters();
    /// Answers a read: 0 with *value, or 2 for a command the node does not know.
    quint8 read(const QByteArray& command, QByteArray* value) const;
    /// Queues a write: 0, 2 (unknown command) or 3 (read-only, out of range, too long).
    quint8 write(const QByteArray& command, const QByteArray& value);
    /// Runs "WR" (save), "RE" (factory values queued), "AC" (apply) or "FR"
    /// (the saved values back in effect, the queue dropped); false for another command.
    bool runAction(const QByteArray& command);
    QByteArray ndRecord() const;
};

/// One thing the program sent, decoded.
struct SimRequest {
    enum Kind {
        ApiFrame,        ///< an API frame (see frameType, checksumOk)
        GuardSequence,   ///< "+++" taken as a command-mode request (AT firmware)
        CommandLine,     ///< one command-mode line "AT..." (command, parameter)
        TransparentData, ///< bytes sent as data in transparent mode
        BootloaderInput, ///< bytes typed at the bootloader menu
        XModemBlock,     ///< one XModem block (blockNumber, payload, checksumOk = CRC)
        XModemEnd,       ///< EOT
        Stray,           ///< bytes outside frames in API mode
        Garbled          ///< bytes received while the port ran at another speed
    };
    Kind kind = Stray;
    qint64 timeMs = 0; ///< milliseconds since the module was created
    QByteArray raw;    ///< bytes as received
    // API frames
    quint8 frameType = 0;
    bool checksumOk = true;
    QByteArray frameData; ///< unescaped frame data, frame type first
    quint8 frameId = 0;
    QByteArray command;   ///< AT command (0x08, 0x09, 0x17, command lines)
    QByteArray parameter; ///< AT parameter bytes; for command lines the text after the command
    quint64 dest64 = 0;   ///< 0x10, 0x11, 0x17
    quint16 dest16 = 0;
    quint8 options = 0; ///< 0x17 options, 0x10/0x11 transmit options
    quint8 sourceEndpoint = 0, destinationEndpoint = 0;
    quint16 clusterId = 0, profileId = 0;
    QByteArray payload;  ///< 0x10/0x11 payload, transparent data, XModem data
    int blockNumber = 0; ///< XModem block number as sent
};

/// Settings of the module, fixed at construction (most can be changed later).
struct SimConfig {
    enum Firmware { Api, AtFirmware };
    Firmware firmware = Api;
    bool escaped = true; ///< AP=2 (true) or AP=1 (false), API firmware only
    SimNode local;       ///< identity of the local module
    // AT firmware
    int guardTimeMs = 1000;            ///< GT; silence needed around "+++" when strict
    bool strictGuardTime = true;       ///< check the silence before and after "+++"
    int lenientGuardReplyMs = 5;       ///< when lenient: pause between "+++" and "OK"
    bool leadingZeros = false;         ///< print values zero-padded to their width
    quint16 commandModeTimeout = 0x64; ///< CT in 100 ms units (module leaves command mode)
    bool startInBootloader = false;    ///< the module sits in its bootloader (recovery)
    /// Speed the module's UART runs at: while the port is set to another
    /// speed the firmware understands nothing (0: any speed).
    int baudRate = 0;
    /// The same for the serial bootloader, which a real module runs at 115200
    /// whatever its BD (0: any speed).
    int bootloaderBaudRate = 0;
};

class SimulatedModule
{
public:
    explicit SimulatedModule(const SimConfig& config = SimConfig());
    ~SimulatedModule();
    SimulatedModule(const SimulatedModule&) = delete;
    SimulatedModule& operator=(const SimulatedModule&) = delete;

    /// False when the pseudo-terminal could not be created (errorString()).
    bool isValid() const;
    QString errorString() const;
    /// Path of the slave side, e.g. /dev/pts/7.
    QString slavePath() const;
    /// Creates (replaces) a symbolic link to the slave; removed by the destructor.
    bool createSymlink(const QString& linkPath);

    // ---- configuration (may be changed at any time) ----
    SimConfig config() const;
    void setFirmware(SimConfig::Firmware firmware);
    void setEscaped(bool escaped);
    void setStrictGuardTime(bool strict, int guardTimeMs);
    void setLeadingZeros(bool on);
    void setCommandModeTimeout(quint16 ct);
    void setBaudRate(int baud);           ///< see SimConfig::baudRate
    void setBootloaderBaudRate(int baud); ///< see SimConfig::bootloaderBaudRate
    /// Sets a local AT parameter (value bytes as the module stores them).
    void setLocalParameter(const QByteArray& command, const QByteArray& value);
    QByteArray localParameter(const QByteArray& command) const;
    /// Value the local module has queued (0x09) and not yet applied (empty: none).
    QByteArray queuedLocalParameter(const QByteArray& command) const;
    /// Value in effect on a node; the local module's address gives the local
    /// module's value (empty: unknown node or command).
    QByteArray appliedValue(quint64 address64, const QByteArray& command) const;
    /// Value queued on a node (or on the local module), not yet in effect.
    QByteArray queuedValue(quint64 address64, const QByteArray& command) const;
    /// Local command answered with this status instead of its value (0: normal).
    void setLocalCommandStatus(const QByteArray& command, quint8 status);
    /// Only the API writes of `command` that carry exactly `value` are
    /// answered with `status` (0: normal again); reads and other values are
    /// answered as usual. Refuses a restore without racing the writes before it.
    void setLocalWriteStatus(const QByteArray& command, const QByteArray& value, quint8 status);

    // ---- remote nodes ----
    void addNode(const SimNode& node);
    bool removeNode(quint64 address64);
    QList<SimNode> nodes() const;
    void clearNodes();
    /// Adds `count` ZigBee routers with addresses base, base+1, ... and NI "NODE<n>".
    void addRouters(int count, quint64 baseAddress = 0x0013A20040000000ULL);
    /// Changes a node in place (e.g. its commandStatus); false when unknown.
    bool updateNode(quint64 address64, const std::function<void(SimNode&)>& change);
    /// Time between two ND answers (and before the first), default 0.
    void setDiscoverySpreadMs(int ms);
    /// Called for every 0x10/0x11 frame after its transmit status (and the
    /// loopback echo, if any); the frame data it returns are sent as the
    /// remote side's answers (e.g. 0x90/0x91 of an over-the-air update). Runs
    /// under the module's lock in its thread: it must not call the module.
    void setTransmitHook(const std::function<QList<QByteArray>(const SimRequest&)>& hook);
    /// Called for every remote AT request (0x17) after its answer; the frame
    /// data it returns are sent (e.g. a route record). Same rules as above.
    void setRemoteAtHook(const std::function<QList<QByteArray>(const SimRequest&)>& hook);
    /// As setRemoteAtHook, but called before the answer: what it returns
    /// reaches the program first (e.g. another node's answer with the same frame id).
    void setRemoteAtEarlyHook(const std::function<QList<QByteArray>(const SimRequest&)>& hook);

    // ---- spontaneous frames (API firmware; written escaped when AP=2) ----
    void sendFrame(const QByteArray& frameData); ///< any frame data, checksum added
    void sendModemStatus(quint8 status);
    void sendReceivePacket(quint64 source64, quint16 source16, const QByteArray& payload,
                           quint8 options = 0x01);
    void sendExplicitRx(quint64 source64, quint16 source16, quint8 sourceEndpoint,
                        quint8 destinationEndpoint, quint16 clusterId, quint16 profileId,
                        const QByteArray& payload, quint8 options = 0x01);
    void sendIoSample(quint64 source64, quint16 source16, const QByteArray& sampleBytes,
                      quint8 options = 0x01);
    /// 0x95 for a node (listed or not); sourceEvent goes in the status byte.
    void sendNodeIdentification(const SimNode& node, quint8 sourceEvent = 0x01);
    /// Adds the node and announces it with 0x95 (a join).
    void joinNode(const SimNode& node);
    void sendOtaStatus(quint64 source64, quint16 source16, quint8 messageType, quint8 blockNumber,
                       quint64 target64);
    void sendRouteRecord(quint64 source64, quint16 source16, const QList<quint16>& addresses);
    /// Raw bytes to the program, unchanged (junk, transparent data, text).
    void writeRaw(const QByteArray& bytes);

    // ---- fault injection ----
    void setAnswerDelayMs(int ms); ///< delay before every answer
    void dropAnswers(int count);   ///< the next `count` answers are not sent
    void setIgnoredCommands(const QSet<QByteArray>& commands); ///< never answered
    void setMute(bool mute);                                   ///< answers nothing at all
    void corruptChecksums(int count); ///< the next `count` frames get a wrong checksum
    /// Frames and lines are written in pieces of `chunk` bytes, `gapMs` apart (0: off).
    void setSplitWrites(int chunk, int gapMs);
    void setJunkBeforeFrames(const QByteArray& junk); ///< written before every frame
    /// The module's serial speed: bytes received while the program's port is set
    /// to another speed are garbled and ignored (0, the default: any speed).
    void setLineSpeed(int baud);
    /// Closes the master side: the program sees a hang-up. The module is dead
    /// afterwards (create a new one to go on).
    void hangUp();

    // ---- bootloader ----
    /// Enters the bootloader now (as "%P" does).
    void enterBootloader();
    bool inBootloader() const;
    /// Blocks with these numbers (1-based, as counted by the sim) are answered NAK.
    void refuseBlocks(const QSet<int>& blockIndexes);
    /// Bytes sent after "1": default "C" and NAK.
    void setUploadStartSequence(const QByteArray& bytes);
    /// "Serial upload complete" waits for the port to be set to this speed
    /// (0: does not wait). Default 115200.
    void setUploadCompleteSpeed(int baud);
    /// Changes the bootloader's fault switches (and may reset its records).
    void changeBootloaderFaults(const std::function<void(SimBootloaderFaults&)>& change);
    SimBootloaderFaults bootloaderFaults() const;
    /// VR the module reports after the next completed upload (empty: unchanged).
    void setVersionAfterUpload(const QByteArray& vr);
    /// Image received by the last (or running) upload, padding included.
    QByteArray receivedImage() const;
    int uploadsCompleted() const;

    // ---- log ----
    QList<SimRequest> requests() const;
    int requestCount() const;
    /// Every byte received from the program, in order.
    QByteArray receivedBytes() const;
    /// Every byte sent to the program, in order.
    QByteArray sentBytes() const;
    void clearLog();
    /// Waits until a logged request with index >= from matches; true when found
    /// (copied to *found). The predicate runs under the module's lock: it must
    /// not call the module.
    bool waitForRequest(const std::function<bool(const SimRequest&)>& predicate, int timeoutMs,
                        SimRequest* found = nullptr, int from = 0);
    /// Waits for a local AT request (0x08/0x09 or command line) of that command.
    bool waitForCommand(const QByteArray& command, int timeoutMs, SimRequest* found = nullptr,
                        int from = 0);
    /// Waits until `needle` appears in receivedBytes() at or after byte offset `from`.
    bool waitForReceived(const QByteArray& needle, int timeoutMs, int from = 0);
    /// True while the program holds the slave open (as last seen by the module).
    bool peerOpen() const;
    /// Speed of the slave's termios as the program set it.
    int slaveSpeed() const;
    /// The slave's termios as the program set it, read from the master side.
    struct LineSettings {
        bool valid = false;
        int speed = 0;             ///< output speed in baud (0: unknown)
        bool raw = false;          ///< no ICANON, ECHO, ISIG, ICRNL, OPOST
        bool hardwareFlow = false; ///< CRTSCTS
        bool softwareFlow = false; ///< IXON or IXOFF
        int dataBits = 8;
        char parity = 'N';        ///< 'N', 'E' or 'O'
        bool twoStopBits = false; ///< CSTOPB
        bool local = false;       ///< CLOCAL
    };
    LineSettings lineSettings() const;
    /// Whether the module is in AT command mode now.
    bool inCommandMode() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace qvsim
