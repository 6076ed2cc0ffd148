#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

class AtCommandDescription;

// The AT-command catalogue. An object is the catalogue of one firmware (one
// hardware version and firmware version): a map from command mnemonic to its
// description, parsed from the firmware's description file ("*.mxi") when the
// first node of that firmware asks for it, then shared by every node of that
// firmware until the program ends.
//
// The class keeps indexes filled once at start-up from the first line of
// every description file; they tell whether a hardware version is known and
// give hardware and function-set names without parsing a file.
class atCommandList
{
public:
    // Parses the description file at path. Only commandListFor creates
    // catalogues.
    explicit atCommandList(const QString& path);
    ~atCommandList();
    atCommandList(const atCommandList&) = delete;
    atCommandList& operator=(const atCommandList&) = delete;

    // Mnemonic to description, ordered by mnemonic. Owns the descriptions.
    QMap<QString, AtCommandDescription*> commands;
    // Lines of the description file that the parser could not use (neither
    // empty nor a header, category or command line), in file order.
    QStringList ignoredLines;

    // Enters the description under its mnemonic, replacing (and deleting) an
    // entry with the same mnemonic. Takes ownership.
    void addCommand(AtCommandDescription* description);
    // Distinct categories in map order, each where it is first met.
    QStringList categoriesOf() const;
    // Descriptions of that category (case-sensitive) in map order.
    QList<AtCommandDescription*> commandsOfCategory(const QString& category) const;
    // True when the mnemonic's validator accepts the whole text; false for a
    // mnemonic the catalogue does not hold.
    bool isAcceptableValue(const QString& mnemonic, const QString& text) const;
    // True when the catalogue holds the mnemonic written in upper case.
    bool hasCommand(const QString& mnemonic) const;
    // Descriptions whose name holds "DIO<n>" (n from 0 to 20), lowest n first.
    QList<AtCommandDescription*> dioCommands() const;

    // Start-up: loads "ATCommandList.zel" and "range2validator.zel" (either may
    // be missing) and indexes the headers of the "*.mxi" files in every
    // sub-directory of the firmware directory. False only when the firmware
    // directory does not exist.
    static bool initializeCommandLists();
    static bool loadParametersFromFile();
    static bool loadRangesFromFile();
    // The shared catalogue of the firmware VR on hardware HV (hexadecimal
    // texts), or null when no description file was indexed for it.
    static atCommandList* commandListFor(const QByteArray& VR, const QByteArray& HV);
    static bool isKnownHardware(const QByteArray& HV);
    static QString productNameFor(const QByteArray& HV);
    // Function-set name of the firmware version as passed (the index keys are
    // lower case). Only reads the index that start-up wrote: safe from any
    // thread once start-up is done.
    static QString functionSetNameFor(const QByteArray& VR);

    // HV code of a header's hardware-version field ("0x19" -> "19", a letter
    // -> its position in the alphabet in hexadecimal).
    static QByteArray hardwareCodeOf(const QString& headerField);

    // Empties every index and deletes every loaded catalogue, so that a test
    // starts from the state before start-up. No node may still use a
    // catalogue.
    static void resetCatalogue();
    // Held while the cache of catalogues or the commands of a shared
    // catalogue change.
    static QMutex& catalogueMutex();

    // Directory of "ATCommandList.zel" and "range2validator.zel"; the same
    // object as the program's catalogueConfigurationDirectory.
    static QString& configurationDirName;
    // Firmware directory; the same object as catalogueFirmwareDirectory.
    static QString& firmwareDirName;
    // The directory scanned by initializeCommandLists ("." before it runs).
    static QString currentFirmwareDirName;
    static QMap<QString, QString> rangeToValidator;
    static QMap<QByteArray, QString> hardwareNames;
    static QSet<QByteArray> knownHardware;
    static QMap<QByteArray, QString> functionSetNames;
    static QMap<QByteArray, QString> firmwareFiles;
    static QMap<QByteArray, atCommandList*> commandListCache;

private:
    void parse(const QString& path);
};
