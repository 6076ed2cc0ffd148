/*
 * Keeps the identity of one radio module and ties it to the command catalogue of its firmware. A
 * node built from known versions looks up its catalogue at once; a discovered one has none until
 * both setHV() and setVR() have supplied a text. Address changes go through setAddress64(), which
 * keeps the node key in step. The life counter and the two versions have their own mutexes, while
 * the other fields are read and written without a lock.
 */
#include "GenericXBeeNode.h"
#include "core/util/Trace.h"

#include "NodeCommandEntries.h"
#include "atCommandList.h"

#include <QMutexLocker>
#include <cstring>

namespace
{

QString hexText(const quint8* bytes, int count)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), count).toHex());
}

} // namespace

GenericXBeeNode::GenericXBeeNode(QByteArray VR, QByteArray HV, bool isAT)
    : QObject(nullptr), deviceType(0), nodeKey(0), life(0), ImLocal(true), ImAt(isAT), HV(HV),
      VR(VR), commandList(nullptr)
{
    // The addresses are unknown at this point, so they start as zeros and the node key as 0 until
    // an address is set.
    std::memset(address16, 0, sizeof address16);
    std::memset(address64, 0, sizeof address64);
    std::memset(profileId, 0, sizeof profileId);
    std::memset(manufacturerId, 0, sizeof manufacturerId);
    std::memset(deviceTypeIdentifier, 0, sizeof deviceTypeIdentifier);
    std::memset(parentAddress16, 0, sizeof parentAddress16);
    nodeKey = nodeKeyOf(address64);
    commandList = atCommandList::commandListFor(VR, HV);
    // A virtual call made here would not reach a derived class, so each derived constructor offers
    // its own entries after this one. An EndDevice thus gathers the base, ZigBee and end device
    // entries in that order.
    addBaseCommands();
}

GenericXBeeNode::GenericXBeeNode(quint8* address64, quint8* address16, quint8 deviceType,
                                 QString NI, quint8* parentAddress16, quint8* profileId,
                                 quint8* manufacturerId, quint8* deviceTypeIdentifier)
    : QObject(nullptr), NI(NI), deviceType(deviceType), nodeKey(0), life(0), ImLocal(false),
      ImAt(false), commandList(nullptr)
{
    // The parameters hide the fields of the same name. Without "this->", sizeof would give the
    // size of a pointer instead of the array's length.
    std::memcpy(this->address64, address64, sizeof this->address64);
    std::memcpy(this->address16, address16, sizeof this->address16);
    std::memcpy(this->parentAddress16, parentAddress16, sizeof this->parentAddress16);
    std::memcpy(this->profileId, profileId, sizeof this->profileId);
    std::memcpy(this->manufacturerId, manufacturerId, sizeof this->manufacturerId);
    std::memcpy(this->deviceTypeIdentifier, deviceTypeIdentifier,
                sizeof this->deviceTypeIdentifier);
    nodeKey = nodeKeyOf(this->address64);
    qCDebug(lcNetwork) << "Node key" << nodeKey;
}

GenericXBeeNode::~GenericXBeeNode() = default;

QString GenericXBeeNode::toString() const
{
    // The three texts are filled in by one arg() call, so a "%3" inside the node's name is not
    // taken for a marker.
    return QStringLiteral("64-bit address: %1 - NI: %2 - DD: %3")
        .arg(address64Text(), NI, deviceTypeIdentifierText());
}

void GenericXBeeNode::copyFrom(GenericXBeeNode* other)
{
    if (!other || other == this)
        return;
    // The other node's guarded fields are read under its own locks, and
    // released before this node takes its own: two nodes copying each
    // other cannot deadlock.
    int otherLife;
    QByteArray otherHV;
    QByteArray otherVR;
    {
        QMutexLocker lifeLocker(&other->lifeMutex);
        otherLife = other->life;
    }
    {
        QMutexLocker hvLocker(&other->hvMutex);
        QMutexLocker vrLocker(&other->vrMutex);
        otherHV = other->HV;
        otherVR = other->VR;
    }
    NI = other->NI;
    // Goes through the setter so that the node key follows the copied address.
    setAddress64(other->address64);
    std::memcpy(address16, other->address16, sizeof address16);
    deviceType = other->deviceType;
    std::memcpy(parentAddress16, other->parentAddress16, sizeof parentAddress16);
    std::memcpy(profileId, other->profileId, sizeof profileId);
    std::memcpy(manufacturerId, other->manufacturerId, sizeof manufacturerId);
    std::memcpy(deviceTypeIdentifier, other->deviceTypeIdentifier, sizeof deviceTypeIdentifier);
    setTtl(otherLife);
    ImAt = other->ImAt;
    // Each call looks up a catalogue if both versions are known; only after the second do both
    // versions come from the other node.
    setHV(otherHV);
    setVR(otherVR);
}

void GenericXBeeNode::addModuleCommands()
{
    addBaseCommands();
}

void GenericXBeeNode::addBaseCommands()
{
    offerNodeCommands(commandList, NodeCommands::base);
}

QString GenericXBeeNode::address16Text() const
{
    return hexText(address16, sizeof address16);
}

QString GenericXBeeNode::address64Text() const
{
    return hexText(address64, sizeof address64);
}

QString GenericXBeeNode::deviceTypeIdentifierText() const
{
    return hexText(deviceTypeIdentifier, sizeof deviceTypeIdentifier);
}

quint64 GenericXBeeNode::nodeKeyOf(const quint8* address64)
{
    quint64 key = 0;
    // Shifting makes the result independent of the machine's byte order. An address whose bytes
    // are all zero except a final 01 02 gives 0x0102, which is 258.
    for (int i = 0; i < 8; ++i)
        key = (key << 8) | address64[i];
    return key;
}

namespace
{

void decodeAddress64(const QByteArray& hexText, quint8* out)
{
    // Short text is padded on the left, so the 14 digits "13A200400A0102" are read as
    // "0013A200400A0102". Of longer text only the first 8 decoded bytes count.
    QByteArray digits = hexText;
    if (digits.size() < 16)
        digits.prepend(QByteArray(16 - digits.size(), '0'));
    const QByteArray bytes = QByteArray::fromHex(digits);
    // fromHex() skips characters that are not hexadecimal digits and may return fewer than 8
    // bytes; the bytes it does not supply stay zero.
    std::memset(out, 0, 8);
    std::memcpy(out, bytes.constData(), size_t(qMin(8, bytes.size())));
}

} // namespace

quint64 GenericXBeeNode::nodeKeyOfHex(const QByteArray& address64Hex)
{
    quint8 bytes[8];
    decodeAddress64(address64Hex, bytes);
    return nodeKeyOf(bytes);
}

int GenericXBeeNode::incrementLife()
{
    QMutexLocker locker(&lifeMutex);
    // The new value is returned under the lock, so the caller gets the result of its own
    // increment.
    return ++life;
}

void GenericXBeeNode::resetLife()
{
    QMutexLocker locker(&lifeMutex);
    life = 0;
}

// Each setter reads the other version, so both take both locks, always in
// the order hvMutex, vrMutex: two threads setting one version each then
// see each other's text, and the second of them finds the catalogue.
bool GenericXBeeNode::setHV(QByteArray HV)
{
    QMutexLocker hvLocker(&hvMutex);
    QMutexLocker vrLocker(&vrMutex);
    this->HV = HV;
    return findCommandList();
}

bool GenericXBeeNode::setVR(QByteArray VR)
{
    QMutexLocker hvLocker(&hvMutex);
    QMutexLocker vrLocker(&vrMutex);
    this->VR = VR;
    return findCommandList();
}

// Called with both version locks held.
bool GenericXBeeNode::findCommandList()
{
    // While either version is unknown the present catalogue pointer stays as it is, and the setter
    // reports false.
    if (HV.isEmpty() || VR.isEmpty())
        return false;
    commandList = atCommandList::commandListFor(VR, HV);
    // Unlike in the constructor, this virtual call reaches the class of the finished object, so
    // that class's own entries go into the catalogue just found.
    addModuleCommands();
    return true;
}

void GenericXBeeNode::setNI(QString NI)
{
    this->NI = NI;
}

void GenericXBeeNode::setMnemonicString(QString string)
{
    mnemonicString = string;
}

void GenericXBeeNode::setAddress64_hex(QByteArray address_64_hex)
{
    quint8 bytes[8];
    decodeAddress64(address_64_hex, bytes);
    setAddress64(bytes);
}

void GenericXBeeNode::setAddress64(quint8* address64)
{
    // memcpy() must not be given overlapping memory, so a node's own array is not copied onto
    // itself. The key is still worked out again, which brings it up to date if the array was
    // changed in place.
    if (address64 != this->address64)
        std::memcpy(this->address64, address64, sizeof this->address64);
    nodeKey = nodeKeyOf(this->address64);
}

void GenericXBeeNode::setAddress16(quint8* address16)
{
    // The node key depends on the 64-bit address alone and needs no update here.
    std::memcpy(this->address16, address16, sizeof this->address16);
}

void GenericXBeeNode::setParentAddress16(quint8* parentAddress16)
{
    std::memcpy(this->parentAddress16, parentAddress16, sizeof this->parentAddress16);
}

void GenericXBeeNode::setImLocal(bool ImLocal)
{
    this->ImLocal = ImLocal;
}

void GenericXBeeNode::setImAt(bool ImAt)
{
    this->ImAt = ImAt;
}

void GenericXBeeNode::setDeviceType(quint8 deviceType)
{
    this->deviceType = deviceType;
}

void GenericXBeeNode::setProfileId(quint8* profileId)
{
    std::memcpy(this->profileId, profileId, sizeof this->profileId);
}

void GenericXBeeNode::setManufacturerId(quint8* manufacturerId)
{
    std::memcpy(this->manufacturerId, manufacturerId, sizeof this->manufacturerId);
}

void GenericXBeeNode::setDeviceTypeIdentifier(quint8* deviceTypeIdentifier)
{
    // Reads 4 bytes from the caller, where the profile and manufacturer setters read 2.
    std::memcpy(this->deviceTypeIdentifier, deviceTypeIdentifier,
                sizeof this->deviceTypeIdentifier);
}

void GenericXBeeNode::setTtl(int ttl)
{
    // Sets the same counter that incrementLife() raises and resetLife() clears, hence the same
    // lock.
    QMutexLocker locker(&lifeMutex);
    life = ttl;
}
