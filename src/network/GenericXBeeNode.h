#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

class atCommandList;

// One XBee radio module: the local module on the serial port or a remote one
// reached through it. Holds the module's identity, its versions, whether it is
// the local module and whether its firmware works in the AT command mode, its
// node key and the AT-command catalogue of its firmware. Data holder only: it
// sends nothing and emits nothing. Lives in the GUI thread.
class GenericXBeeNode : public QObject
{
    Q_OBJECT
public:
    // A module whose versions are known. The node is marked local; whoever
    // builds a remote node this way clears the flag.
    GenericXBeeNode(QByteArray VR, QByteArray HV, bool isAT);
    // A module found by node discovery, before its versions are known. The
    // pointers give 8, 2, 2, 2, 2 and 4 bytes.
    GenericXBeeNode(quint8* address64, quint8* address16, quint8 deviceType, QString NI,
                    quint8* parentAddress16, quint8* profileId, quint8* manufacturerId,
                    quint8* deviceTypeIdentifier);
    ~GenericXBeeNode() override;

    // One-line description for log texts.
    virtual QString toString() const;
    // Copies identity, life counter, AT flag and versions of another node.
    // The local flag, the mnemonic string and the ZigBee role are not copied.
    virtual void copyFrom(GenericXBeeNode* other);
    // Adds this class's own built-in command entries to the catalogue (only
    // those it lacks).
    virtual void addModuleCommands();

    // Lower-case hexadecimal digits of the bytes, two per byte.
    QString address16Text() const;
    QString address64Text() const;
    QString deviceTypeIdentifierText() const;

    // The node key of a 64-bit address: the 8 bytes, most significant first,
    // read as one 64-bit number.
    static quint64 nodeKeyOf(const quint8* address64);
    // The node key of a 64-bit address given as hexadecimal text (see
    // setAddress64_hex for how short texts are read).
    static quint64 nodeKeyOfHex(const QByteArray& address64Hex);

    quint8 address16[2];
    quint8 address64[8];
    QString NI;
    quint8 profileId[2];
    quint8 manufacturerId[2];
    quint8 deviceTypeIdentifier[4];
    quint8 deviceType;
    quint8 parentAddress16[2];
    quint64 nodeKey; // always nodeKeyOf(address64)
    QMutex lifeMutex;
    qint32 life;
    bool ImLocal;
    bool ImAt;
    QMutex hvMutex;
    QByteArray HV; // hardware version as hexadecimal text, empty when unknown
    QMutex vrMutex;
    QByteArray VR;              // firmware version as hexadecimal text, empty when unknown
    atCommandList* commandList; // shared catalogue of the firmware (not owned), or null
    QString mnemonicString;     // set by the mnemonic store

public slots:
    int incrementLife();
    void resetLife();
    bool setHV(QByteArray HV);
    bool setVR(QByteArray VR);
    void setNI(QString NI);
    void setMnemonicString(QString string);
    // Decodes the hexadecimal text (letters in either case) into the 64-bit
    // address. A text of fewer than 16 digits is read as a number whose
    // leading zeros were left out.
    void setAddress64_hex(QByteArray address_64_hex);
    void setAddress64(quint8* address64);
    void setAddress16(quint8* address16);
    void setParentAddress16(quint8* parentAddress16);
    void setImLocal(bool ImLocal);
    void setImAt(bool ImAt);
    void setDeviceType(quint8 deviceType);
    void setProfileId(quint8* profileId);
    void setManufacturerId(quint8* manufacturerId);
    void setDeviceTypeIdentifier(quint8* deviceTypeIdentifier);
    void setTtl(int ttl);

protected:
    // The base entries (execution commands and the exit from command mode).
    void addBaseCommands();

private:
    bool findCommandList();
};
