/*
 * Checks how encrypted configuration is decrypted, read line by line, split into keys and values,
 * and loaded into global settings and stylesheet text. The AES results are held against published
 * vectors and OpenSSL. The file tests write encrypted or damaged records into a temporary
 * directory, read them back through ParameterFile and compare what its callbacks receive. That
 * directory and the program's globals are shared between the tests, so some of them preset or
 * restore values, and the order of the test functions matters where a file must not exist yet.
 */
#include "core/config/AESDecrypter.h"
#include "core/config/Globals.h"
#include "core/config/ParameterFile.h"
#include "core/testutil/CoreTestUtil.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <openssl/evp.h>

using coretest::encryptLines;
using coretest::encryptText;
using coretest::LogCapture;

namespace
{

// Independent AES (OpenSSL), forward or inverse, ECB without padding.
QByteArray openSslEcb(bool encrypt, const QByteArray& key, const QByteArray& data)
{
    // The key length picks the cipher: 16 bytes give AES-128, 24 give AES-192, and anything else
    // falls to AES-256, so callers must pass 16, 24 or 32 bytes.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                      nullptr, encrypt ? 1 : 0);
    // With padding on, decryption would hold back the last block until a final call, and none is
    // made here. In return the data must be a whole number of 16-byte blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // Leaves more than a block of room beyond the input; n then tells how many bytes were written,
    // and the result is cut to that.
    QByteArray out(data.size() + 32, '\0');
    int n = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n);
    return out;
}

// Builds one record as it lies in a file: the plain length in 2 bytes, the cipher length in 4,
// both big-endian, then the cipher bytes. A plain length of 40 with 16 cipher bytes starts 00 28
// 00 00 00 10. QDataStream writes a null array as length ffffffff and an empty one as 0, which the
// reader tests use.
QByteArray recordBytes(quint16 plainLength, const QByteArray& cipher)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << plainLength << cipher;
    return out;
}

QByteArray formedKey(const QString& keyText)
{
    // Text beyond 32 characters is ignored, and the key takes the smallest AES size that holds the
    // rest: up to 16 characters give 16 bytes, up to 24 give 24, more give 32. A text of 21
    // characters makes a 24-byte key whose last 3 bytes stay zero.
    const int n = qMin(keyText.size(), 32);
    const int size = n <= 16 ? 16 : n <= 24 ? 24 : 32;
    QByteArray key(size, '\0');
    for (int i = 0; i < n; ++i)
        key[i] = keyText.at(0).toLatin1();
    return key;
}

// The file is closed when the function returns, so a reader opened afterwards finds all the bytes.
// A failed open marks the test as failed and leaves just this helper.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class ConfigTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void aesFips197_data();
    void aesFips197();
    void keyFormation_data();
    void keyFormation();
    void partialBlockCipherText();
    void readerOnEncryptedFile();
    void readerTruncatedRecords_data();
    void readerTruncatedRecords();
    void readerMissingAndEmptyFile();
    void readerGarbledFiles_data();
    void readerGarbledFiles();
    void keyValueGrammar();
    void conversionErrors_data();
    void conversionErrors();
    void wrongKeyKeepsDefaults();
    void globalParameters();
    void globalParametersBadValues();
    void stylesheetMarkers();
    void configurationDirectories();

private:
    // One directory serves all tests, which mostly use file names of their own. ZEL_parameters.zel
    // is the exception: globalParameters first needs it to be missing, so it has to run before
    // globalParametersBadValues, which writes it too.
    QTemporaryDir tmp;
};

void ConfigTest::init()
{
    // QtTest calls init() before each test function and each data row, so an unusable directory is
    // reported before any file is written.
    QVERIFY(tmp.isValid());
}

void ConfigTest::aesFips197_data()
{
    // The FIPS 197 example vectors use the same plain block for all three key sizes, so the rows
    // carry just the key and the cipher block.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("cipher");
    QTest::newRow("AES-128") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
                             << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
    QTest::newRow("AES-192") << QByteArray::fromHex(
                                    "000102030405060708090a0b0c0d0e0f1011121314151617")
                             << QByteArray::fromHex("dda97ca4864cdfe06eaf70a0ec0d7191");
    QTest::newRow("AES-256")
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
        << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
}

void ConfigTest::aesFips197()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, cipher);
    AESDecrypter aes;
    const auto size = key.size() == 16   ? AESDecrypter::Key128
                      : key.size() == 24 ? AESDecrypter::Key192
                                         : AESDecrypter::Key256;
    aes.setKey(reinterpret_cast<const unsigned char*>(key.constData()), size);
    unsigned char out[16];
    // Decrypts exactly one block of 16 bytes, so the buffer needs no more than that.
    aes.InvCipher(reinterpret_cast<const unsigned char*>(cipher.constData()), out);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), 16),
             QByteArray::fromHex("00112233445566778899aabbccddeeff"));
}

void ConfigTest::keyFormation_data()
{
    QTest::addColumn<QString>("keyText");
    // The lengths lie on both sides of each change of key size: 16 and 17, then 24 and 25. The
    // last row has 40 characters, of which 32 count.
    QTest::newRow("1 char: 128") << QStringLiteral("k");
    QTest::newRow("16 chars: 128") << QStringLiteral("a123456789012345");
    QTest::newRow("17 chars: 192") << QStringLiteral("b1234567890123456");
    QTest::newRow("21 chars: 192") << QStringLiteral("t4kq8zr2mw6vn1xp9hc3e");
    QTest::newRow("24 chars: 192") << QStringLiteral("c12345678901234567890123");
    QTest::newRow("25 chars: 256") << QStringLiteral("d123456789012345678901234");
    QTest::newRow("40 chars cut to 32")
        << QStringLiteral("e123456789012345678901234567890123456789");
}

void ConfigTest::keyFormation()
{
    QFETCH(QString, keyText);
    // Two full blocks, 32 bytes, so that OpenSSL can encrypt them without padding and the second
    // block is checked as well.
    const QByteArray plain = QByteArray("sixteen byte blk") + QByteArray("and another one!");
    const QByteArray cipher = openSslEcb(true, formedKey(keyText), plain);
    AESDecrypter aes;
    // OpenSSL encrypted with the key from formedKey(), while the decrypter gets its key from
    // setKeyFromText(). The plain text comes back if both make the same key.
    ParameterFile::setKeyFromText(aes, keyText);
    QByteArray out;
    aes.decypherString(cipher, plain.size(), out);
    QCOMPARE(out, plain);
}

void ConfigTest::partialBlockCipherText()
{
    // 20 bytes: a whole block, then the last 4 bytes completed with zeros.
    const QByteArray key = formedKey(ParameterFile::configurationKey());
    QByteArray cipher20 = QByteArray::fromHex("00112233445566778899aabbccddeeff0a0b0c0d");
    // OpenSSL needs whole blocks, so the 12 missing bytes are added by hand here, whereas the
    // decrypter is given the 20 bytes as they are.
    QByteArray padded = cipher20 + QByteArray(12, '\0');
    const QByteArray expected = openSslEcb(false, key, padded);
    AESDecrypter aes;
    ParameterFile::setKeyFromText(aes, ParameterFile::configurationKey());
    QByteArray out;
    aes.decypherString(cipher20, 32, out);
    QCOMPARE(out, expected);
    aes.decypherString(cipher20, 40, out); // extended with zeros
    QCOMPARE(out, expected + QByteArray(8, '\0'));
    // A length inside the first block cuts the result to 5 bytes. The output array still holds 40
    // bytes from the call before and must shrink.
    aes.decypherString(cipher20, 5, out);
    QCOMPARE(out, expected.left(5));
}

void ConfigTest::readerOnEncryptedFile()
{
    const QString path = tmp.filePath(QStringLiteral("lines.zel"));
    // The lines cover an empty one, one that fills a block exactly (16 characters), one of 47
    // characters that needs three blocks, and characters above 0x7F.
    const QStringList lines{QStringLiteral("first line"), QString(),
                            QStringLiteral("exactly sixteen!"),
                            QStringLiteral("a somewhat longer line of text, over two blocks"),
                            QString::fromLatin1("Latin-1 \xe9\xe8")};
    // The newline after the last line ends that line and must not produce a sixth, empty one.
    QVERIFY(encryptText(path, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLatin1()));
    QStringList read;
    QVERIFY(ParameterFile::readLines(path, [&read](const QString& line) {
        read << line;
        return true;
    }));
    QCOMPARE(read, lines);

    // A record whose cipher text is shorter than a block (L = 0, N = 0)
    // and a null byte array give an empty line.
    QByteArray bytes = recordBytes(0, QByteArray()) + recordBytes(0, QByteArray(""));
    const QString emptyPath = tmp.filePath(QStringLiteral("empty-records.zel"));
    // The file is two bare 6-byte headers, 12 bytes in all, with no cipher bytes after either.
    writeFile(emptyPath, bytes);
    read.clear();
    QVERIFY(ParameterFile::readLines(emptyPath, [&read](const QString& line) {
        read << line;
        return true;
    }));
    QCOMPARE(read, QStringList({QString(), QString()}));

    // The handler can stop the reading.
    int calls = 0;
    // The first call returns true (1 < 2) and the second false (2 < 2), so reading stops after two
    // of the five lines, and a stopped reading counts as not complete.
    QVERIFY(!ParameterFile::readLines(path, [&calls](const QString&) { return ++calls < 2; }));
    QCOMPARE(calls, 2);
}

void ConfigTest::readerTruncatedRecords_data()
{
    // Each row damages a file of two good records: cut bytes are taken off its end, then tail is
    // added. linesBefore is the number of lines that still arrive before the damage.
    QTest::addColumn<int>("cut");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<int>("linesBefore");
    // Losing 5 bytes spoils the second record's cipher, so one line is left.
    QTest::newRow("cipher cut short") << 5 << QByteArray() << 1;
    // A header has 6 bytes and this tail has 5, so the third record ends inside its header after
    // two good lines.
    QTest::newRow("header cut short") << 0 << QByteArray::fromHex("0010000000") << 2;
    // Plain length 40 but only one cipher block.
    QTest::newRow("cipher shorter than plain length")
        << 0 << recordBytes(40, QByteArray(16, 'x')) << 2;
    // Cipher length far past the end of the file.
    QTest::newRow("cipher length past end") << 0 << QByteArray::fromHex("0004fffffff0abcd") << 2;
}

void ConfigTest::readerTruncatedRecords()
{
    QFETCH(int, cut);
    QFETCH(QByteArray, tail);
    QFETCH(int, linesBefore);
    const QString path = tmp.filePath(QStringLiteral("trunc.zel"));
    QVERIFY(encryptLines(path, {QStringLiteral("KEY_A = 1"), QStringLiteral("KEY_B = 2")}));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.resize(f.size() - cut));
    // The file was opened at its start, and resizing does not move to the end. Without the seek
    // the tail would overwrite the first record.
    f.seek(f.size());
    f.write(tail);
    f.close();
    int lines = 0;
    QVERIFY(!ParameterFile::readLines(path, [&lines](const QString&) {
        ++lines;
        return true;
    }));
    // Lines before the damage have already reached the handler when the reading reports failure,
    // so a caller must not take false to mean that nothing was delivered.
    QCOMPARE(lines, linesBefore);
}

void ConfigTest::readerMissingAndEmptyFile()
{
    QVERIFY(!ParameterFile::readLines(tmp.filePath(QStringLiteral("missing.zel")),
                                      [](const QString&) { return true; }));
    const QString empty = tmp.filePath(QStringLiteral("empty.zel"));
    writeFile(empty, QByteArray());
    int lines = 0;
    // The handler returns its counter, which is non-zero after the first call and so would mean
    // "go on". For an empty file it is not called at all, and the reading still succeeds.
    QVERIFY(ParameterFile::readLines(empty, [&lines](const QString&) { return ++lines; }));
    QCOMPARE(lines, 0);
    // A parameter file without a single record was cut off: not loaded, so
    // its reader says it keeps the defaults.
    QVERIFY(!ParameterFile::readKeyValues(
        empty, [&lines](const QString&, const QString&) { return ++lines; }));
    QCOMPARE(lines, 0);
    // A directory cannot be read as a file.
    QVERIFY(!ParameterFile::readLines(tmp.path(), [](const QString&) { return true; }));
}

// Random bytes, and headers that promise more than the file holds: the
// reading ends without a crash or a hang (the rows are there for the
// sanitizer runs above all) and reports the file as not read. A null byte
// array in place of the cipher is an empty line.
void ConfigTest::readerGarbledFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("read");
    // A fixed seed gives the same bytes on each run. The state carries on from one size to the
    // next, so changing the list changes the bytes of the rows after it.
    quint32 x = 99;
    // Sizes 1 and 5 are shorter than the 6-byte header, 6 and 7 lie right at its end, and 22 is a
    // header plus one block.
    for (int size : {1, 5, 6, 7, 22, 100, 4096, 70000}) {
        QByteArray bytes;
        for (int i = 0; i < size; ++i) {
            x = x * 1664525u + 1013904223u;
            bytes.append(static_cast<char>(x >> 24));
        }
        QTest::addRow("random %d bytes", size) << bytes << false;
    }
    // The plain length is 65535 and the cipher is null, so there is nothing to decrypt it from.
    // The next row has plain length 0 and is valid.
    QTest::newRow("null cipher, plain length past it")
        << QByteArray::fromHex("ffffffffffff") << false;
    QTest::newRow("null cipher, empty line") << QByteArray::fromHex("0000ffffffff") << true;
}

void ConfigTest::readerGarbledFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, read);
    const QString path = tmp.filePath(QStringLiteral("garbled.zel"));
    writeFile(path, bytes);
    QStringList lines;
    QCOMPARE(ParameterFile::readLines(path,
                                      [&lines](const QString& l) {
                                          lines << l;
                                          return true;
                                      }),
             read);
    if (read) // the one record read: a null byte array is an empty line
        QCOMPARE(lines, QStringList{QString()});
}

void ConfigTest::keyValueGrammar()
{
    // For a line with handled = false the callback must not be called, and its key and value are
    // not used.
    struct Case {
        const char* line;
        bool handled;
        const char* key;
        const char* value;
    };
    // The separator is an equals sign with a blank on each side. "KEY=tight" is therefore a key
    // with an empty value, and "KEY = first = second" drops what follows the second separator.
    // Values are trimmed but keys are not, so "KEY  = two blanks" keeps a blank in its key. A #
    // starts a comment only in the first column.
    const Case cases[] = {
        {"KEY = value", true, "KEY", "value"},
        {"# KEY = comment", false, "", ""},
        {" # KEY = not a comment", true, " # KEY", "not a comment"},
        {"", false, "", ""},
        {"KEY_ONLY", true, "KEY_ONLY", ""},
        {"KEY = first = second", true, "KEY", "first"},
        {"KEY  = two blanks", true, "KEY ", "two blanks"},
        {"KEY =   padded value  ", true, "KEY", "padded value"},
        {"KEY=tight", true, "KEY=tight", ""},
        {"KEY = ", true, "KEY", ""},
        {"key = lower", true, "key", "lower"},
    };
    QStringList lines;
    QList<QPair<QString, QString>> expected;
    for (const Case& c : cases) {
        lines << QString::fromLatin1(c.line);
        if (c.handled)
            expected.append({QString::fromLatin1(c.key), QString::fromLatin1(c.value)});
    }
    const QString path = tmp.filePath(QStringLiteral("grammar.zel"));
    QVERIFY(encryptLines(path, lines));
    QList<QPair<QString, QString>> got;
    QVERIFY(ParameterFile::readKeyValues(path, [&got](const QString& k, const QString& v) {
        got.append({k, v});
        return true;
    }));
    // Comparing the whole lists also checks the order and that skipped lines produced no extra
    // pair.
    QCOMPARE(got, expected);
}

void ConfigTest::conversionErrors_data()
{
    // Selects the conversion under test: 0 for toUInt, 1 for toInt, 2 for toUShortHex.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("type");
    QTest::newRow("uint ok") << 0 << "42" << true << "UInt";
    // The whole text must be a number; the leading 12 is not taken on its own.
    QTest::newRow("uint 12k") << 0 << "12k" << false << "UInt";
    QTest::newRow("uint negative") << 0 << "-1" << false << "UInt";
    QTest::newRow("uint empty") << 0 << "" << false << "UInt";
    QTest::newRow("int negative ok") << 1 << "-7" << true << "Int";
    QTest::newRow("int garbage") << 1 << "x1" << false << "Int";
    QTest::newRow("ushort hex ok") << 2 << "FF" << true << "UShort base 16";
    // Hexadecimal 10000 is 65536, one more than a quint16 can hold.
    QTest::newRow("ushort hex too big") << 2 << "10000" << false << "UShort base 16";
}

void ConfigTest::conversionErrors()
{
    QFETCH(int, kind);
    QFETCH(QString, value);
    QFETCH(bool, ok);
    QFETCH(QString, type);
    const QString sender = QStringLiteral("NetworkManager::loadParametersFromFile()");
    // Set up before the conversion, so that its message is among those captured.
    LogCapture capture;
    uint u = 0;
    int i = 0;
    quint16 s = 0;
    bool result = false;
    if (kind == 0)
        result = ParameterFile::toUInt(sender, QStringLiteral("SOME_KEY"), value, u);
    else if (kind == 1)
        result = ParameterFile::toInt(sender, QStringLiteral("SOME_KEY"), value, i);
    else
        result = ParameterFile::toUShortHex(sender, QStringLiteral("SOME_KEY"), value, s);
    QCOMPARE(result, ok);
    const QString message = sender +
                            QStringLiteral(" - Error converting parameter SOME_KEY from ") + value +
                            QStringLiteral(" to ") + type;
    // The message must appear when the conversion fails and must be absent when it succeeds, so
    // one comparison covers both kinds of row.
    QCOMPARE(capture.contains(message), !ok);
    if (ok && kind == 2)
        QCOMPARE(s, quint16(0xFF));
}

void ConfigTest::wrongKeyKeepsDefaults()
{
    const QString path = tmp.filePath(QStringLiteral("wrongkey.zel"));
    QVERIFY(encryptLines(path, {QStringLiteral("DEFAULT_BAUDRATE = 115200")},
                         QStringLiteral("zzzzzzzzzzzzzzzzzzzzz")));
    int handled = 0;
    // The record lengths are not encrypted, so the reading itself succeeds under the wrong key.
    // Only the text comes out garbled, and no line yields the known key, so a loader would leave
    // its setting alone.
    QVERIFY(ParameterFile::readKeyValues(path, [&handled](const QString& k, const QString&) {
        handled += k == QLatin1String("DEFAULT_BAUDRATE");
        return true;
    }));
    QCOMPARE(handled, 0);
}

void ConfigTest::globalParameters()
{
    // Put back after loading, because configurationDirectories() runs later and expects the conf
    // directory beside the executable.
    const QString saved = configurationDirectory;
    configurationDirectory = tmp.path();
    QVERIFY(!loadGlobalParameters()); // no file yet
    QVERIFY(encryptLines(
        tmp.filePath(QStringLiteral("ZEL_parameters.zel")),
        {QStringLiteral("DEFAULT_BAUDRATE = 19200"), QStringLiteral("DEFAULT_BAUDRATE = 38400"),
         QStringLiteral("RSSI_UPDATER_PACKET_PAYLOAD =   padded payload  "),
         QStringLiteral("DEFAULT_RSSI_DATALOGGER_FILE_SIZE = 5000"),
         QStringLiteral("TERMINAL_INPUT_LABEL = In"), QStringLiteral("UNKNOWN_KEY = whatever")}));
    QVERIFY(loadGlobalParameters());
    configurationDirectory = saved;
    // Of two lines with the same key the last one wins: 19200 is replaced by 38400.
    QCOMPARE(defaultBaudRate, QStringLiteral("38400"));
    QCOMPARE(rssiTestPayload, QByteArray("padded payload"));
    QCOMPARE(rssiLoggerFileSize, 5000);
    // The unknown key after this label did not make the loading fail. The output label below is
    // not in the file and keeps its default.
    QCOMPARE(terminalInputLabel, QStringLiteral("In"));
    QCOMPARE(terminalOutputLabel, QStringLiteral("Output"));
}

void ConfigTest::globalParametersBadValues()
{
    const QString saved = configurationDirectory;
    configurationDirectory = tmp.path();
    // Both values are set here because globalParameters() left 5000 and its own payload in them.
    rssiLoggerFileSize = 100000;
    rssiTestPayload = "Kestrovane Test Message";
    // The size is tried as text that is no number, as zero and as a negative number; the payload
    // has 65 characters. The parity comes last, so it can only be set if the reading got past all
    // the refused lines.
    QVERIFY(encryptLines(tmp.filePath(QStringLiteral("ZEL_parameters.zel")),
                         {QStringLiteral("DEFAULT_RSSI_DATALOGGER_FILE_SIZE = 50k"),
                          QStringLiteral("DEFAULT_RSSI_DATALOGGER_FILE_SIZE = 0"),
                          QStringLiteral("DEFAULT_RSSI_DATALOGGER_FILE_SIZE = -5"),
                          QStringLiteral("RSSI_UPDATER_PACKET_PAYLOAD = ") + QString(65, 'p'),
                          QStringLiteral("DEFAULT_PARITY = Even")}));
    LogCapture capture;
    QVERIFY(loadGlobalParameters()); // the reading goes on after bad values
    configurationDirectory = saved;
    QCOMPARE(rssiLoggerFileSize, 100000);
    QCOMPARE(rssiTestPayload, QByteArray("Kestrovane Test Message"));
    QCOMPARE(defaultParity, QStringLiteral("Even"));
    QVERIFY(capture.contains(QStringLiteral("loadGlobalParameters() - Error converting parameter "
                                            "DEFAULT_RSSI_DATALOGGER_FILE_SIZE from 50k to Int")));
    // Zero is a proper integer but not an accepted size, and it is reported with the same
    // conversion message.
    QVERIFY(capture.contains(QStringLiteral("loadGlobalParameters() - Error converting parameter "
                                            "DEFAULT_RSSI_DATALOGGER_FILE_SIZE from 0 to Int")));
    // Looks just for the key's name in the messages, so the wording of the payload's report is
    // free to change.
    bool payloadReported = false;
    for (const QString& m : capture.messages())
        payloadReported =
            payloadReported || m.contains(QLatin1String("RSSI_UPDATER_PACKET_PAYLOAD"));
    QVERIFY(payloadReported);
}

void ConfigTest::stylesheetMarkers()
{
    const QString path = tmp.filePath(QStringLiteral("style.qss"));
    // The win32: marker is removed wherever it stands and the rest of the line kept, twice in the
    // QLabel line. A line with macx: or unix: is dropped whole, even when it also starts with
    // win32:. Empty lines and lines starting with # are kept, unlike in parameter files.
    QVERIFY(encryptLines(path, {QStringLiteral("QWidget { color: red; }"),
                                QStringLiteral("win32:QLabel { win32:margin: 1px; }"),
                                QStringLiteral("win32:QFrame { macx:border: 0; }"),
                                QStringLiteral("unix:QFrame { }"), QString(),
                                QStringLiteral("# not a comment here")}));
    // Text already present shows that loading appends to it and does not replace it.
    stylesheetText = QStringLiteral("before\n");
    QVERIFY(loadStylesheetFile(path));
    QCOMPARE(stylesheetText, QStringLiteral("before\nQWidget { color: red; }\n"
                                            "QLabel { margin: 1px; }\n\n# not a comment here\n"));

    const QString empty = tmp.filePath(QStringLiteral("empty.qss"));
    writeFile(empty, QByteArray());
    // An empty stylesheet counts as loaded, unlike an empty parameter file, while a missing one
    // fails. Neither changes the text gathered so far.
    QVERIFY(loadStylesheetFile(empty));
    QVERIFY(!loadStylesheetFile(tmp.filePath(QStringLiteral("missing.qss"))));
    QCOMPARE(stylesheetText, QStringLiteral("before\nQWidget { color: red; }\n"
                                            "QLabel { margin: 1px; }\n\n# not a comment here\n"));
    // The text is a global, so it is cleared for whatever runs next.
    stylesheetText.clear();
}

void ConfigTest::configurationDirectories()
{
    // "./conf" lies beside the executable, whatever the working directory.
    QCOMPARE(configurationDirectory, QCoreApplication::applicationDirPath() + "/conf");
    QCOMPARE(firmwareDirectory, configurationDirectory + "/xbee_firmware");
    QCOMPARE(stylesheetDirectory, configurationDirectory);
    QCOMPARE(applicationName, QStringLiteral("kestrovane Quorvel"));
    QVERIFY(homeDataDirectory.path().endsWith(QLatin1String("/.kestrovane")));
    // The components keep directory variables of their own, which take the configuration directory
    // through this call. A later change of configurationDirectory would need the call again.
    propagateConfigurationDirectory();
    for (const QString* d :
         {&messageLoggerConfigurationDirectory, &portManagerConfigurationDirectory,
          &packetCollectionsConfigurationDirectory, &networkManagerConfigurationDirectory,
          &catalogueConfigurationDirectory})
        QCOMPARE(*d, configurationDirectory);
    // The catalogue's firmware directory follows firmwareDirectory and not the configuration
    // directory itself.
    QCOMPARE(catalogueFirmwareDirectory, firmwareDirectory);
}

// No window is needed, but a core application object is, since applicationDirPath() depends on it.
QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"
