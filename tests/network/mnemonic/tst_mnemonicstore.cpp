#include "core/testutil/FileSizeLimit.h"
#include "core/testutil/ModalGuard.h"
#include "network/GenericXBeeNode.h"
#include "network/MnemonicStringManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace
{
std::unique_ptr<GenericXBeeNode> makeNode(quint64 address, const QString& NI)
{
    quint8 a64[8];
    for (int i = 0; i < 8; ++i)
        a64[i] = quint8(address >> (56 - 8 * i));
    quint8 a16[2] = {0x12, 0x34};
    quint8 two[2] = {0, 0};
    quint8 dd[4] = {0, 3, 0, 0};
    return std::make_unique<GenericXBeeNode>(a64, a16, quint8(1), NI, two, two, two, dd);
}

QCheckBox* saveBox(MnemonicStringManager& s)
{
    return s.settingsDialog()->findChild<QCheckBox*>("enableFileSaveCheckBox");
}
QLineEdit* pathEdit(MnemonicStringManager& s)
{
    return s.settingsDialog()->findChild<QLineEdit*>("pathDisplay");
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

class TestMnemonicStore : public QObject
{
    Q_OBJECT
    QTemporaryDir settingsDir;
    std::unique_ptr<QTemporaryDir> dir;

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("qv-test");
        QCoreApplication::setApplicationName("network_mnemonic_store");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    }
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QSettings().clear();
    }

    // The first save creates the file with its header; a later save of the
    // same node rewrites only its line and keeps its order number; every
    // other line, comment and empty line is copied unchanged; CR LF line ends
    // are read and written back as LF.
    void fileFormatRoundTrip()
    {
        MnemonicStringManager store("m.zel", dir->path(), "Location", 1);
        auto a = makeNode(0x0013a20040a1b2c3ULL, "ROUTER1");
        auto b = makeNode(0x0013a20040a1b2c4ULL, "END1");
        const QString path = dir->path() + "/m.zel";
        QCOMPARE(store.loadNOrd(a.get()), -1);
        QCOMPARE(store.loadMnemonic(a.get()), QString());

        QVERIFY(store.saveMnemonic(a.get(), "Kitchen"));
        const QList<QByteArray> lines = readAll(path).split('\n');
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QByteArray("#\tKesTroVane Location File"));
        QVERIFY(lines[1].startsWith("#\tAutomatically Saved on "));
        QCOMPARE(lines[2], QByteArray("#\t64 bit address;\t#ord\tLocation"));
        QCOMPARE(lines[3], QByteArray());
        QCOMPARE(lines[4], QByteArray("0013a20040a1b2c3;\t0;\tKitchen"));
        QCOMPARE(lines[5], QByteArray());
        QCOMPARE(store.loadMnemonic(a.get()), QString("Kitchen"));
        QCOMPARE(a->mnemonicString, QString("Kitchen"));
        QCOMPARE(store.loadNOrd(a.get()), 0);
        QCOMPARE(store.loadNOrd(b.get()), -2);

        writeAll(path, "# my header\r\n\r\nno separator here\r\n"
                       "0013a20040a1b2c3;\t7;\tKitchen;extra\r\n"
                       "0013a20040a1b2c4 ; x ; Garage \r\n");
        QCOMPARE(store.loadNOrd(b.get()), 0); // not a number
        QCOMPARE(store.loadMnemonic(b.get()), QString("Garage"));
        QVERIFY(store.saveMnemonic(a.get(), "Attic"));
        QCOMPARE(readAll(path), QByteArray("# my header\n\nno separator here\n"
                                           "0013a20040a1b2c3;\t7;\tAttic\n"
                                           "0013a20040a1b2c4 ; x ; Garage \n"));
        QCOMPARE(store.loadNOrd(a.get()), 7);
    }

    // A mnemonic holding ";" reads back whole; surrounding blanks are lost.
    void semicolonInsideMnemonic()
    {
        MnemonicStringManager store("m.zel", dir->path(), "Location", 1);
        auto a = makeNode(1, "A");
        QVERIFY(store.saveMnemonic(a.get(), "Hall; shelf 2;top"));
        QCOMPARE(store.loadMnemonic(a.get()), QString("Hall; shelf 2;top"));
        QVERIFY(store.saveMnemonic(a.get(), "  Roof;  "));
        QCOMPARE(store.loadMnemonic(a.get()), QString("Roof;"));
    }

    // A pasted text with line breaks stays on the node's one line and reads
    // back whole; no other node's line appears.
    void lineBreaksInsideMnemonic()
    {
        MnemonicStringManager store("m.zel", dir->path(), "Location", 1);
        auto a = makeNode(1, "A");
        auto b = makeNode(2, "B");
        QSignalSpy byKey(&store,
                         QOverload<QString, QString>::of(&MnemonicStringManager::mnemonicChanged));
        QVERIFY(store.saveMnemonic(b.get(), "Cellar"));
        QVERIFY(store.saveMnemonic(a.get(), "Hall\n0000000000000002;\t0;\tRoof"));
        QVERIFY(store.saveMnemonic(a.get(), "Hall\r\nshelf\rtop"));
        QCOMPARE(store.loadMnemonic(a.get()), QString("Hall shelf top"));
        QCOMPARE(store.loadMnemonic(b.get()), QString("Cellar"));
        QCOMPARE(byKey.last().at(1).toString(), QString("Hall shelf top"));
        const QList<QByteArray> lines = readAll(dir->path() + "/m.zel").split('\n');
        QCOMPARE(lines.count(QByteArray("0000000000000001;\t0;\tHall shelf top")), 1);
        QCOMPARE(lines.size(), 7); // three header lines, an empty one, two nodes, the end
    }

    // Key mode 0 keys lines by the NI; any other key mode writes no node line.
    void keyModes()
    {
        MnemonicStringManager byNI("ni.zel", dir->path(), "Place", 0);
        auto a = makeNode(1, "SENSOR7");
        QVERIFY(byNI.saveMnemonic(a.get(), "Garden"));
        const QByteArray ni = readAll(dir->path() + "/ni.zel");
        QVERIFY(ni.contains("#\tNode Identifier;\t#ord\tPlace\n\n"));
        QVERIFY(ni.endsWith("SENSOR7;\t0;\tGarden\n"));

        MnemonicStringManager other("x.zel", dir->path(), "Place", 5);
        QVERIFY(other.saveMnemonic(a.get(), "Garden"));
        const QList<QByteArray> lines = readAll(dir->path() + "/x.zel").split('\n');
        QCOMPARE(lines.size(), 3); // two header lines and the final empty piece
    }

    // Both signals come before any file work, also when saving is off, in
    // which case the file is not touched.
    void signalsAndSavingSwitchedOff()
    {
        MnemonicStringManager store("m.zel", dir->path(), "Location", 1);
        auto a = makeNode(0x0102030405060708ULL, "A");
        QSignalSpy byNode(&store, QOverload<GenericXBeeNode*, QString>::of(
                                      &MnemonicStringManager::mnemonicChanged));
        QSignalSpy byKey(&store,
                         QOverload<QString, QString>::of(&MnemonicStringManager::mnemonicChanged));
        saveBox(store)->setChecked(false);
        QVERIFY(!pathEdit(store)->isEnabled());
        QVERIFY(store.saveMnemonic(a.get(), "Lab"));
        QVERIFY(!QFile::exists(dir->path() + "/m.zel"));
        QCOMPARE(byNode.count(), 1);
        QCOMPARE(byKey.count(), 1);
        QCOMPARE(byKey[0][0].toString(), QString("0102030405060708"));
        QCOMPARE(byKey[0][1].toString(), QString("Lab"));
    }

    // A save that cannot be written fails, and what stood at the path stays.
    void failedSaveKeepsOldContent()
    {
        auto a = makeNode(1, "A");
        // A directory where the file should be.
        QVERIFY(QDir(dir->path()).mkpath("m.zel/inner"));
        writeAll(dir->path() + "/m.zel/inner/keep.txt", "keep");
        MnemonicStringManager store("m.zel", dir->path(), "Location", 1);
        QVERIFY(!store.saveMnemonic(a.get(), "Kitchen"));
        QCOMPARE(readAll(dir->path() + "/m.zel/inner/keep.txt"), QByteArray("keep"));

        // A directory the user chose that is missing is not created.
        MnemonicStringManager missing("m.zel", dir->path() + "/default", "Location", 1);
        QTimer::singleShot(0, this, [&] {
            pathEdit(missing)->setText(dir->path() + "/nowhere/m.zel");
            missing.settingsDialog()->accept();
        });
        {
            coretest::ModalGuard guard;
            missing.openMnemonicFileSaveSettings();
            QVERIFY2(!guard.fired(), "the settings dialog did not take its OK");
        }
        QVERIFY(!missing.saveMnemonic(a.get(), "Kitchen"));
        QVERIFY(!QDir(dir->path() + "/nowhere").exists());
    }

    // A rewrite that fails half-way (here: the disk full, made by a file-size
    // limit on a second run of this program, which binds the super-user too)
    // reports false and leaves the old file whole, with no temporary beside.
    void failedRewriteKeepsOldFile()
    {
        const QString sub = dir->path() + "/full";
        QVERIFY(QDir().mkpath(sub));
        QByteArray before = "# old file\n";
        for (int i = 0; i < 100; ++i)
            before += QString("%1;\t%2;\tRoom %2\n").arg(i + 2, 16, 16, QChar('0')).arg(i).toUtf8();
        writeAll(sub + "/m.zel", before);
        const coretest::LimitedRun run = coretest::runSelfWithFileSizeLimit(
            {QStringLiteral("--save-under-limit"), sub}, before.size() / 2);
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == 0, run.output);
        QCOMPARE(readAll(sub + "/m.zel"), before);
        QCOMPARE(QDir(sub).entryList(QDir::Files | QDir::Hidden), QStringList{"m.zel"});
    }

    // The file is UTF-8 whatever the locale: a mnemonic in any script reads
    // back as typed, also where the locale's 8-bit encoding lacks it.
    void utf8WhateverTheLocale()
    {
        QTextCodec* locale = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        auto a = makeNode(0x0102030405060708ULL, "A");
        const QString text =
            QString::fromUtf8("K\xc3\xbc" "che \xe6\x9d\xb1\xe4\xba\xac \xe2\x9c\x93");
        MnemonicStringManager store("m.zel", dir->path(), "Location", 1);
        QVERIFY(store.saveMnemonic(a.get(), text));
        QTextCodec::setCodecForLocale(locale);
        QVERIFY(readAll(dir->path() + "/m.zel")
                    .contains("0102030405060708;\t0;\t" + text.toUtf8() + "\n"));
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        QCOMPARE(store.loadMnemonic(a.get()), text);
        QTextCodec::setCodecForLocale(locale);
    }

    // The default directory (".kestrovane" in the home directory for the
    // program's store) is created on the first save when it is missing.
    void defaultDirectoryCreated()
    {
        const QString home = dir->path() + "/home/.kestrovane";
        MnemonicStringManager store(".zel_tabbed_app_mnemonic.zel", home, "Location", 1);
        auto a = makeNode(1, "A");
        QVERIFY(store.saveMnemonic(a.get(), "Kitchen"));
        QVERIFY(QFile::exists(home + "/.zel_tabbed_app_mnemonic.zel"));
        QCOMPARE(store.loadMnemonic(a.get()), QString("Kitchen"));
    }

    // Accepting the dialog takes the new path, announces every mnemonic of
    // that file (after the file lock is released: a receiver may read the
    // file again) and is remembered at destruction; cancelling restores the
    // path text and the check box.
    void dialogAndSession()
    {
        auto a = makeNode(0x0102030405060708ULL, "A");
        const QString other = dir->path() + "/other.zel";
        writeAll(other, "0102030405060708;\t3;\tShed\n0000000000000009;\t0;\tBarn\n");
        {
            MnemonicStringManager store("m.zel", dir->path(), "Location", 1);
            QCOMPARE(store.settingsDialog()->windowTitle(), QString("Location File Settings"));
            QStringList seen;
            connect(&store,
                    QOverload<QString, QString>::of(&MnemonicStringManager::mnemonicChanged), this,
                    [&](const QString& key, const QString& text) {
                        seen << key + "=" + text + "/" + store.loadMnemonic(a.get());
                    });

            QTimer::singleShot(0, this, [&] {
                pathEdit(store)->setText(dir->path() + "/gone.zel");
                saveBox(store)->setChecked(false);
                store.settingsDialog()->reject();
            });
            coretest::ModalGuard guard;
            store.openMnemonicFileSaveSettings();
            QVERIFY2(!guard.fired(), "the settings dialog did not take its Cancel");
            QVERIFY(store.isFileSaveEnabled());
            QCOMPARE(pathEdit(store)->text(), dir->path() + "/m.zel");
            QCOMPARE(store.filePath(), dir->path() + "/m.zel");

            QTimer::singleShot(0, this, [&] {
                pathEdit(store)->setText(other);
                store.settingsDialog()->accept();
            });
            coretest::ModalGuard secondGuard;
            store.openMnemonicFileSaveSettings();
            QVERIFY2(!secondGuard.fired(), "the settings dialog did not take its OK");
            QCOMPARE(store.currentFileName(), QString("other.zel"));
            QCOMPARE(seen, QStringList() << "0102030405060708=Shed/Shed"
                                         << "0000000000000009=Barn/Shed");
        }
        // The next store starts from the remembered file.
        MnemonicStringManager again("m.zel", dir->path(), "Location", 1);
        QCOMPARE(again.filePath(), other);
        QCOMPARE(again.loadMnemonic(a.get()), QString("Shed"));
        // "Use Default" shows the constructor's file.
        again.settingsDialog()->findChild<QPushButton*>("useDefaultPushButton")->click();
        QCOMPARE(pathEdit(again)->text(), dir->path() + "/m.zel");

        // A stored file name with an empty directory is not used.
        {
            QSettings s;
            s.setValue("MnemonicStringManager/filename", "stored.zel");
            s.setValue("MnemonicStringManager/dirname", "");
        }
        MnemonicStringManager fresh("m.zel", dir->path(), "Location", 1);
        QCOMPARE(fresh.filePath(), dir->path() + "/m.zel");
    }
};

// The child side of failedRewriteKeepsOldFile: one save into the store of
// dir, run under a file-size limit. Exit code 0 when the save reported its
// failure.
int saveUnderLimit(const QString& dir)
{
    auto a = makeNode(2, "A");
    MnemonicStringManager store("m.zel", dir, "Location", 1, nullptr,
                                MnemonicStringManager::NoSession);
    return store.saveMnemonic(a.get(), "Attic") ? 1 : 0;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--save-under-limit") == 0)
        return saveUnderLimit(QString::fromLocal8Bit(argv[2]));
    TestMnemonicStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mnemonicstore.moc"
