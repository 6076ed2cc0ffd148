// Every file the build wrote into conf/ is read back with our own reader and
// compared with its plain source: the encrypter's AES is OpenSSL's, so this
// checks our decryption against an independent implementation on each build.
#include "core/config/ParameterFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

class ConfFilesTest : public QObject
{
    Q_OBJECT
private slots:
    void everyFileMatchesItsSource();
};

void ConfFilesTest::everyFileMatchesItsSource()
{
    const QDir sourceDir(QStringLiteral(QV_TEST_CONF_SRC_DIR));
    const QDir confDir(QStringLiteral(QV_TEST_CONF_DIR));
    int checked = 0;
    // The walk goes over the sources, so each one must have a built counterpart at the same
    // relative path.
    QDirIterator it(sourceDir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString rel = sourceDir.relativeFilePath(source);
        // Build scripts lie among the sources but are not configuration, so they are passed over
        // at the top level and in subdirectories.
        if (rel == QLatin1String("CMakeLists.txt") ||
            rel.endsWith(QLatin1String("/CMakeLists.txt")))
            continue;
        const QString built = confDir.filePath(rel);
        QVERIFY2(QFile::exists(built), qPrintable(built));
        QFile plain(source);
        QVERIFY(plain.open(QIODevice::ReadOnly));
        const QByteArray plainBytes = plain.readAll();
        // Files of other kinds are expected as plain copies, equal byte for byte.
        if (!rel.endsWith(QLatin1String(".zel")) && !rel.endsWith(QLatin1String(".qss"))) {
            QFile copy(built);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QVERIFY2(copy.readAll() == plainBytes, qPrintable(rel));
            ++checked;
            continue;
        }
        // Splitting "a\nb\n" gives "a", "b" and an empty piece. That last piece is no line and is
        // removed.
        QList<QByteArray> expected = plainBytes.split('\n');
        if (plainBytes.endsWith('\n'))
            expected.removeLast();
        QStringList read;
        QVERIFY2(ParameterFile::readLines(built,
                                          [&read](const QString& line) {
                                              read << line;
                                              return true;
                                          }),
                 qPrintable(rel));
        // Equal counts are required first, so that both lists can be indexed together below.
        QCOMPARE(read.size(), expected.size());
        for (int i = 0; i < read.size(); ++i) {
            // A source line may end in CR LF; the reader's line is compared without the CR.
            QByteArray line = expected.at(i);
            if (line.endsWith('\r'))
                line.chop(1);
            QVERIFY2(read.at(i).toLatin1() == line,
                     qPrintable(QStringLiteral("%1 line %2").arg(rel).arg(i + 1)));
        }
        ++checked;
    }
    // These must exist whatever the walk found.
    for (const char* name : {"MessageLogger.zel", "ZEL_parameters.zel", "zel_stylesheet.qss",
                             "kestrovane_quorvel.qss"})
        QVERIFY2(confDir.exists(QLatin1String(name)), name);
    // Without a minimum, an empty source directory would pass with nothing compared.
    QVERIFY(checked >= 4);
}

QTEST_GUILESS_MAIN(ConfFilesTest)
#include "tst_conffiles.moc"
