/*
 * Defines the settings shared across the program, each with a built-in default, and the functions
 * that replace some of them from encrypted files. The paths start from the executable's directory
 * and are built before main() runs. loadGlobalParameters overwrites single values by key,
 * loadStylesheetFile appends to the shared stylesheet text, and propagateConfigurationDirectory
 * copies the directories to the variables that the components read.
 */
#include "core/config/Globals.h"

#include "core/config/ParameterFile.h"
#include "core/log/MessageLogger.h"

#include <QFileInfo>

#ifndef QV_ORGANIZATION_DOMAIN
#define QV_ORGANIZATION_DOMAIN ""
#endif
#ifndef QV_UPDATE_SERVER
#define QV_UPDATE_SERVER ""
#endif

namespace
{

// "./conf" stands for the configuration directory beside the executable, so
// that the program starts from any working directory.
QString executableDirectory()
{
    // On Linux this link points to the running executable. If it cannot be resolved, the result is
    // ".", and the configuration is then looked for below the working directory.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.symLinkTarget();
    if (target.isEmpty())
        return QStringLiteral(".");
    return QFileInfo(target).absolutePath();
}

// A double underscore stands for a space, a single one stays: "kestrovane__Quorvel" becomes
// "kestrovane Quorvel", while "zel_stylesheet.qss" is unchanged.
QString fixedText(const char* text)
{
    return QString::fromLatin1(text).replace(QStringLiteral("__"), QStringLiteral(" "));
}

// Longest link-test payload that still fits into one link-test frame
// together with the packet number.
constexpr int maxRssiTestPayloadSize = 64;

} // namespace

// Variables of one source file are initialised in the order of their definition, so this one must
// stay above firmwareDirectory and stylesheetDirectory, which are built from it. They hold copies:
// changing this value later does not move them.
QString configurationDirectory = executableDirectory() + QStringLiteral("/conf");
QString firmwareDirectory = configurationDirectory + QStringLiteral("/xbee_firmware");
QString stylesheetDirectory = configurationDirectory;
QString stylesheetFileName = fixedText("zel_stylesheet.qss");
QString stylesheetText;
QString versionStylesheetBaseName = fixedText("kestrovane_quorvel");
QString applicationName = fixedText("kestrovane__Quorvel");
QString organizationName = fixedText("kestrovane");
QString organizationDomain = QStringLiteral(QV_ORGANIZATION_DOMAIN);
QString versionMajorMinor = fixedText("1.0");
QString versionPatch = fixedText(".0");
QString buildDate = fixedText("05/03/2012");
QDir homeDataDirectory = QDir(QDir::homePath() + QStringLiteral("/.kestrovane"));
QString defaultBaudRate = fixedText("9600");
QString defaultFlowControl = fixedText("Hardware");
QString defaultDataBits = fixedText("8");
QString defaultParity = fixedText("None");
QString defaultStopBits = fixedText("1");
QString mnemonicFileName = fixedText(".zel_tabbed_app_mnemonic.zel");
QString mnemonicParameterName = fixedText("Location");
QString rssiLoggerFileName = fixedText("RSSI_logger.log");
QString rssiLoggerDirectory = fixedText(".");
int rssiLoggerFileSize = 100000;
QByteArray rssiTestPayload = QByteArrayLiteral("Kestrovane Test Message");
QString terminalInputLabel = fixedText("Input");
QString terminalOutputLabel = fixedText("Output");
QByteArray remoteFwUpdateTestPrefix = QByteArrayLiteral("Remote FW Update Test Message-");
QString updateServerAddress = QStringLiteral(QV_UPDATE_SERVER);

// These stay empty until propagateConfigurationDirectory() has run, so it must be called before a
// component reads its directory.
QString messageLoggerConfigurationDirectory;
QString portManagerConfigurationDirectory;
QString packetCollectionsConfigurationDirectory;
QString networkManagerConfigurationDirectory;
QString catalogueConfigurationDirectory;
QString catalogueFirmwareDirectory;

// Copies the present values; after a later change of configurationDirectory or firmwareDirectory
// it has to be called again.
void propagateConfigurationDirectory()
{
    catalogueConfigurationDirectory = configurationDirectory;
    messageLoggerConfigurationDirectory = configurationDirectory;
    networkManagerConfigurationDirectory = configurationDirectory;
    portManagerConfigurationDirectory = configurationDirectory;
    packetCollectionsConfigurationDirectory = configurationDirectory;
    catalogueFirmwareDirectory = firmwareDirectory;
}

// Adds to stylesheetText instead of replacing it, so several files can be loaded one after the
// other, and loading the same file twice doubles its rules.
bool loadStylesheetFile(const QString& path)
{
    QString collected;
    const bool read = ParameterFile::readRecords(path, [&collected](const QByteArray& record) {
        // A record with one of these tags anywhere in it is dropped whole. One tagged "win32:"
        // loses only the tag: "win32:QLabel {}" is kept as "QLabel {}".
        if (record.contains("unix:") || record.contains("macx:"))
            return true;
        QByteArray line = record;
        line.replace("win32:", "");
        // readRecords hands over zero bytes too, so the text is cut at the first one before it
        // joins the stylesheet.
        const int zero = line.indexOf('\0');
        if (zero >= 0)
            line.truncate(zero);
        collected += QString::fromLatin1(line);
        collected += QLatin1Char('\n');
        return true;
    });
    // A file that cannot be read whole adds nothing: half a stylesheet
    // would leave rules open.
    if (!read)
        return false;
    stylesheetText += collected;
    return true;
}

// Values are stored while the file is being read. If the reading fails part-way, the result is
// false, but the values already taken from earlier lines stay. When a key appears twice, the later
// line wins.
bool loadGlobalParameters()
{
    static const QString sender = QStringLiteral("loadGlobalParameters()");
    const QString path = configurationDirectory + QStringLiteral("/ZEL_parameters.zel");
    return ParameterFile::readKeyValues(path, [](const QString& key, const QString& value) {
        if (key == QLatin1String("STYLESHEET_FILENAME")) {
            stylesheetFileName = value;
        } else if (key == QLatin1String("DEFAULT_BAUDRATE")) {
            defaultBaudRate = value;
        } else if (key == QLatin1String("DEFAULT_FLOWCONTROL")) {
            defaultFlowControl = value;
        } else if (key == QLatin1String("DEFAULT_DATABITS")) {
            defaultDataBits = value;
        } else if (key == QLatin1String("DEFAULT_PARITY")) {
            defaultParity = value;
        } else if (key == QLatin1String("DEFAULT_STOPBITS")) {
            defaultStopBits = value;
        } else if (key == QLatin1String("MNEMONIC_PARAMETER_FILENAME")) {
            mnemonicFileName = value;
        } else if (key == QLatin1String("MNEMONIC_PARAMETER_NAME")) {
            mnemonicParameterName = value;
        } else if (key == QLatin1String("DEFAULT_RSSI_DATALOGGER_FILENAME")) {
            rssiLoggerFileName = value;
        } else if (key == QLatin1String("DEFAULT_RSSI_DATALOGGER_DIRECTORY")) {
            rssiLoggerDirectory = value;
        } else if (key == QLatin1String("DEFAULT_RSSI_DATALOGGER_FILE_SIZE")) {
            // An unusable size keeps the default; the reading goes on.
            bool ok = false;
            // Text that is not a number, such as "10k", clears ok; zero and negative sizes are
            // refused by the second test.
            const int size = value.toInt(&ok);
            if (ok && size > 0)
                rssiLoggerFileSize = size;
            else
                globalLogger.messageLogger(
                    sender,
                    QStringLiteral("Error converting parameter %1 from %2 to Int").arg(key, value),
                    MessageLogger::ErrorMessage);
        } else if (key == QLatin1String("RSSI_UPDATER_PACKET_PAYLOAD")) {
            // The limit counts the bytes after conversion to Latin-1: a payload of 64 bytes is
            // taken, one of 65 is reported and the former payload stays.
            const QByteArray payload = value.toLatin1();
            if (payload.size() <= maxRssiTestPayloadSize)
                rssiTestPayload = payload;
            else
                globalLogger.messageLogger(
                    sender,
                    QStringLiteral("Parameter %1 longer than %2 bytes, default value kept")
                        .arg(key)
                        .arg(maxRssiTestPayloadSize),
                    MessageLogger::ErrorMessage);
        } else if (key == QLatin1String("TERMINAL_INPUT_LABEL")) {
            terminalInputLabel = value;
        } else if (key == QLatin1String("TERMINAL_OUTPUT_LABEL")) {
            terminalOutputLabel = value;
        }
        // Unknown keys end up here as well and are skipped, because returning false would stop the
        // reading and make the whole load fail.
        return true;
    });
}
