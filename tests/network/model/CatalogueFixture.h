#pragma once

// A firmware directory of small description files in a temporary directory,
// and the catalogue's class-wide state pointed at it.

#include "network/atCommandList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

class CatalogueFixture
{
public:
    CatalogueFixture()
    {
        atCommandList::resetCatalogue();
        QDir(dir.path()).mkpath(QStringLiteral("conf/xbee_firmware"));
        atCommandList::configurationDirName = dir.filePath(QStringLiteral("conf"));
        atCommandList::firmwareDirName = dir.filePath(QStringLiteral("conf/xbee_firmware"));
    }
    ~CatalogueFixture() { atCommandList::resetCatalogue(); }

    // Writes text into conf/xbee_firmware/<relativePath>; returns the path.
    QString write(const QString& relativePath, const QString& text)
    {
        const QString path = dir.filePath(QStringLiteral("conf/xbee_firmware/") + relativePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(text.toUtf8());
        return QFileInfo(path).absoluteFilePath();
    }

    // A header line of a firmware: hardware name, HV field, version, function set.
    static QString header(const QString& hardwareName, const QString& hv, const QString& vr,
                          const QString& functionSet)
    {
        return QStringLiteral("[%1][Family][%2][x][%3][x][x][x][%4]\n")
            .arg(hardwareName, hv, vr, functionSet);
    }

    QTemporaryDir dir;
};
