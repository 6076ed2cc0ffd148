#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

// Values that several parts of the program read. Set before main() runs;
// only the ones with a key in "ZEL_parameters.zel" change afterwards
// (loadGlobalParameters), and only during start-up.
extern QString configurationDirectory; // "<directory of the executable>/conf"
extern QString firmwareDirectory;      // configurationDirectory + "/xbee_firmware"
extern QString stylesheetDirectory;
extern QString stylesheetFileName;
extern QString stylesheetText;
extern QString versionStylesheetBaseName;
extern QString applicationName;
extern QString organizationName;
extern QString organizationDomain;
extern QString versionMajorMinor;
extern QString versionPatch;
extern QString buildDate;
extern QDir homeDataDirectory;
extern QString defaultBaudRate;
extern QString defaultFlowControl;
extern QString defaultDataBits;
extern QString defaultParity;
extern QString defaultStopBits;
extern QString mnemonicFileName;
extern QString mnemonicParameterName;
extern QString rssiLoggerFileName;
extern QString rssiLoggerDirectory;
extern int rssiLoggerFileSize;
extern QByteArray rssiTestPayload;
extern QString terminalInputLabel;
extern QString terminalOutputLabel;
extern QByteArray remoteFwUpdateTestPrefix;
extern QString updateServerAddress; // installation setting; empty: no update request

// Class-wide configuration directories of the components that read
// configuration files; propagateConfigurationDirectory() sets them.
extern QString messageLoggerConfigurationDirectory;
extern QString portManagerConfigurationDirectory;
extern QString packetCollectionsConfigurationDirectory;
extern QString networkManagerConfigurationDirectory;
extern QString catalogueConfigurationDirectory; // atCommandList::configurationDirName
extern QString catalogueFirmwareDirectory;      // atCommandList::firmwareDirName

void propagateConfigurationDirectory();
bool loadStylesheetFile(const QString& path);
bool loadGlobalParameters();
