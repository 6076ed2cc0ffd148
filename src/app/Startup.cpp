#include "Startup.h"

#include "MainWindow.h"
#include "SingleApplication.h"
#include "ZelSplashScreen.h"
#include "core/config/Globals.h"
#include "core/log/MessageLogger.h"
#include "network/atCommandList.h"
#include "shell/AppResources.h"

#include <QMessageBox>
#include <QMetaType>
#include <QStyleFactory>

#include <csignal>

static const QString mainSender = QStringLiteral("Main");

// A refusal at start-up: the box, then the program ends with code 1.
static int refuse(const QString& windowIcon, const QString& text)
{
    QMessageBox box;
    setupMessageBox(box, windowIcon, QStringLiteral(":/zelStylesheet/error-icon"), text);
    box.setStandardButtons(QMessageBox::Close);
    box.setDefaultButton(QMessageBox::Close);
    box.exec();
    return 1;
}

int runApplication(int argc, char** argv)
{
    // Past a file-size limit (a shell's "ulimit -f") the system would end the
    // whole program; ignored, the write fails instead, and the log that made
    // it stops and says so while the rest goes on.
    std::signal(SIGXFSZ, SIG_IGN);
    qRegisterMetaType<MessageLogger::LogType>("MessageLogger::LogType");

    // On a high-density screen the whole window scales evenly (text, check
    // boxes, arrows, tab bar and pictures alike) instead of only its text;
    // both take effect only when set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    SingleApplication application(argc, argv);
    initializeApplicationResources();
    QApplication::setOrganizationName(organizationName);
    QApplication::setOrganizationDomain(organizationDomain);
    QApplication::setApplicationName(applicationName);
    QApplication::setApplicationVersion(versionMajorMinor + versionPatch);

    if (application.isRunning()) {
        QMessageBox box;
        setupMessageBox(box, QStringLiteral(":/zelStylesheet/logo-birdonly"),
                        QStringLiteral(":/zelStylesheet/error-icon"),
                        QStringLiteral("Another instance running."));
        box.setStandardButtons(QMessageBox::Close);
        box.setDefaultButton(QMessageBox::Close);
        box.exec();
        globalLogger.messageLogger(mainSender, QStringLiteral("Another instance running."),
                                   MessageLogger::ErrorMessage);
        globalLogger.closeFile();
        return 0;
    }

    propagateConfigurationDirectory();

    ZelSplashScreen splash;
    splash.show();

    if (loadStylesheetFile(QStringLiteral("%1/%2").arg(stylesheetDirectory, stylesheetFileName))) {
        registerResourceFonts();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
        splash.showMessage(QStringLiteral("Common stylesheet loaded\n"));
    } else {
        splash.showMessage(
            QStringLiteral("Unable to load stylesheet,\nproceeding with OS style\n"));
    }
    if (loadStylesheetFile(
            QStringLiteral("%1/%2.qss").arg(configurationDirectory, versionStylesheetBaseName)))
        splash.showMessage(QStringLiteral("Version-specific stylesheet loaded\n"));
    else
        splash.showMessage(
            QStringLiteral("Unable to load stylesheet,\nproceeding with common zel style\n"));
    application.setStyleSheet(stylesheetText);

    if (!globalLogger.initializeFromParameterFile())
        return refuse(QStringLiteral(":/zelStylesheet/logo-birdonly"),
                      QStringLiteral("Unable to Initialize Log File"));
    if (!globalLogger.openFile(MessageLogger::AppendToFile)) {
        // A log that opened but cannot take a line (a full disk, a file-size
        // limit) stops as it would later on: said once, and the program runs
        // without it.
        if (globalLogger.writeFailure().isEmpty())
            return refuse(QStringLiteral(":/zelStylesheet/logo-birdonly"),
                          QStringLiteral("Unable to Open Log File"));
        globalLogger.reportWriteFailure();
    }
    splash.showMessage(QStringLiteral("Log File Opened\n"));
    QApplication::processEvents();

    if (!loadGlobalParameters()) {
        globalLogger.messageLogger(mainSender,
                                   QStringLiteral("Unable to load parameters from file"),
                                   MessageLogger::ErrorMessage);
        return refuse(QStringLiteral(":/icons/logo-birdonly"),
                      QStringLiteral("Error initializing local software parameters"));
    }
    splash.show();
    globalLogger.messageLogger(mainSender, QStringLiteral("Parameters correctly loaded"),
                               MessageLogger::DiagnosticMessage);
    splash.showMessage(QStringLiteral("Parameters loaded\n"));

    if (!atCommandList::initializeCommandLists())
        return refuse(QStringLiteral(":/icons/logo-birdonly"),
                      QStringLiteral("Error opening AT command file directory"));
    globalLogger.messageLogger(mainSender, QStringLiteral("AT commands correctly loaded"),
                               MessageLogger::DiagnosticMessage);
    splash.showMessage(QStringLiteral("AT commands loaded\n"));
    QApplication::processEvents();

    auto* mainWindow = new MainWindow(nullptr);
    application.setActivationWindow(mainWindow, true);
    QApplication::processEvents();
    mainWindow->show();
    splash.finish(mainWindow);

    // The splash waits for the window to be on screen, handling events
    // meanwhile (on a busy machine for a second or more): a close confirmed
    // then has hidden the window before the event loop runs, and the quit it
    // asked for ended nothing; the loop would run on with no window.
    const int exitCode = mainWindow->isVisible() ? application.exec() : 0;

    delete mainWindow;
    globalLogger.messageLogger(mainSender, QStringLiteral("Program Successfully Closed"),
                               MessageLogger::DiagnosticMessage);
    globalLogger.closeFile();
    return exitCode;
}
