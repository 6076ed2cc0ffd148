// Time to read a 1,000-line encrypted parameter file with the key/value
// reader (key formation, file reading, decryption and line grammar).
// usage: bench_parameter_file [repetitions]
#include "core/config/ParameterFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

// Writes a plain parameter file, has the external encrypter turn it into the file under test, then
// times only the repeated reads; writing and encrypting stay outside the timer.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? QString(argv[1]).toInt() : 200;
    QTemporaryDir tmp;
    const QString plainPath = tmp.filePath(QStringLiteral("params.txt"));
    const QString path = tmp.filePath(QStringLiteral("params.zel"));
    {
        // The enclosing block ends this object's life, which flushes and closes the file before
        // the encrypter opens it.
        QFile plain(plainPath);
        if (!plain.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < 1000; ++i) {
            // Every tenth line is a comment, so 1000 lines hold 900 pairs: i = 10 gives "# section
            // 1", i = 11 gives "PARAMETER_NUMBER_11 = 407".
            if (i % 10 == 0)
                plain.write(QStringLiteral("# section %1\n").arg(i / 10).toLatin1());
            else
                plain.write(
                    QStringLiteral("PARAMETER_NUMBER_%1 = %2\n").arg(i).arg(i * 37).toLatin1());
        }
    }
    // Blocks until the encrypter ends; a failed start or a crash gives a negative result, so the
    // test against zero catches these too.
    if (QProcess::execute(QStringLiteral(QV_ENCRYPTER), {plainPath, path}) != 0) {
        std::fprintf(stderr, "encrypter failed\n");
        return 1;
    }
    int pairs = 0;
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < repetitions; ++r) {
        // Reset for each read, so the printed count is that of the last read, not a sum over the
        // repetitions.
        pairs = 0;
        ParameterFile::readKeyValues(path, [&pairs](const QString&, const QString&) {
            ++pairs;
            return true;
        });
    }
    const double us = double(timer.nsecsElapsed()) / 1000.0 / repetitions;
    std::printf("1000-line parameter file (%d key/value lines, %lld bytes): %.0f us per read "
                "(mean of %d)\n",
                pairs, static_cast<long long>(QFile(path).size()), us, repetitions);
    return 0;
}
