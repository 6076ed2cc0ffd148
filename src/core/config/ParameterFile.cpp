/*
 * Decrypts configuration files record by record and passes the content through callbacks.
 * readRecords does the file work, readLines turns each record into text, and readKeyValues splits
 * that text into key and value; a false from a callback travels back down and ends the reading.
 * Records are handed on as they are decoded, so a caller may already have acted on some when the
 * result turns out false.
 */
#include "core/config/ParameterFile.h"

#include "core/config/AESDecrypter.h"
#include "core/log/MessageLogger.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#ifndef QV_CONFIGURATION_KEY
#error "QV_CONFIGURATION_KEY must be defined by the build"
#endif

namespace ParameterFile
{

QString configurationKey()
{
    return QStringLiteral(QV_CONFIGURATION_KEY);
}

// A text of 20 characters fills 20 bytes with its first character, leaves the rest zero and
// selects the 192-bit key. Up to 16 characters select 128 bits, 25 or more 256 bits.
void setKeyFromText(AESDecrypter& decrypter, const QString& keyText)
{
    const int n = qMin(keyText.size(), 32);
    unsigned char keyBuffer[32] = {};
    const auto first = n > 0 ? static_cast<unsigned char>(keyText.at(0).unicode() & 0xFF) : 0;
    for (int i = 0; i < n; ++i)
        keyBuffer[i] = first;
    AESDecrypter::keySize size = AESDecrypter::Key128;
    if (n > 24)
        size = AESDecrypter::Key256;
    else if (n > 16)
        size = AESDecrypter::Key192;
    decrypter.setKey(keyBuffer, size);
}

bool readRecords(const QString& path, const std::function<bool(const QByteArray& plain)>& onRecord)
{
    AESDecrypter decrypter;
    setKeyFromText(decrypter, configurationKey());

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    QByteArray cipher;
    QByteArray plain;
    while (!in.atEnd()) {
        // Each record starts with the plain length in 2 bytes and the cipher length in 4, both
        // big-endian, the default of QDataStream.
        quint16 plainLength = 0;
        quint32 cipherLength = 0;
        in >> plainLength >> cipherLength;
        if (in.status() != QDataStream::Ok)
            return false; // header cut off or read error
        // QDataStream writes this length for a null byte array; no data bytes follow it.
        if (cipherLength == 0xFFFFFFFFu) {
            cipher.clear(); // a null byte array
        } else {
            // A cipher length past the end of the file is a truncated record.
            if (cipherLength > static_cast<quint64>(file.size() - file.pos()))
                return false;
            // The length was checked against the rest of the file first, so a damaged header
            // cannot ask for a buffer larger than the file.
            cipher.resize(static_cast<int>(cipherLength));
            if (in.readRawData(cipher.data(), static_cast<int>(cipherLength)) !=
                static_cast<int>(cipherLength))
                return false;
        }
        // The cipher blocks must hold every plain byte.
        if (((static_cast<quint64>(cipher.size()) + 15) / 16) * 16 < plainLength)
            return false;
        // The cipher length was rounded up to whole blocks for the check above: 20 bytes count as
        // 32, so a plain length of 32 passes and 33 ends the reading.
        decrypter.decypherString(cipher, plainLength, plain);
        if (!onRecord(plain))
            return false;
    }
    // An empty file never enters the loop and counts as read here; readKeyValues rejects it
    // beforehand.
    return in.status() == QDataStream::Ok && file.error() == QFileDevice::NoError;
}

bool readLines(const QString& path, const std::function<bool(const QString& line)>& onLine)
{
    return readRecords(path, [&onLine](const QByteArray& plain) {
        // Text ends at the first zero byte, so padding after it does not reach the callback.
        const int zero = plain.indexOf('\0');
        return onLine(QString::fromLatin1(zero < 0 ? plain : plain.left(zero)));
    });
}

bool readKeyValues(const QString& path,
                   const std::function<bool(const QString& key, const QString& value)>& onKeyValue)
{
    static const QString separator = QStringLiteral(" = ");
    // A parameter file holds at least one record: an empty one was cut off
    // or never written, and its defaults must not pass for a loaded file.
    if (QFileInfo(path).size() == 0)
        return false;
    return readLines(path, [&onKeyValue](const QString& line) {
        // Lines are not trimmed first: one that starts with a space before "#" is handed on as a
        // key.
        if (line.isEmpty() || line.at(0) == QLatin1Char('#'))
            return true;
        const int first = line.indexOf(separator);
        // Without a separator the whole line is the key and the value is empty. "A =" also lands
        // here, as the separator includes the space after the sign.
        if (first < 0)
            return onKeyValue(line, QString());
        const int valueStart = first + separator.size();
        // A second separator ends the value: "A = b = c" gives key "A" and value "b", and the rest
        // is dropped.
        const int second = line.indexOf(separator, valueStart);
        const QString value =
            (second < 0 ? line.mid(valueStart) : line.mid(valueStart, second - valueStart))
                .trimmed();
        return onKeyValue(line.left(first), value);
    });
}

namespace
{

void reportConversionError(const QString& sender, const QString& key, const QString& value,
                           const char* type)
{
    globalLogger.messageLogger(sender,
                               QStringLiteral("Error converting parameter %1 from %2 to %3")
                                   .arg(key, value, QLatin1String(type)),
                               MessageLogger::ErrorMessage);
}

} // namespace

// As in the two conversions below, out is written only on success, so the caller's default
// survives a bad value. The text is read as decimal; "-1" fails here but passes in toInt.
bool toUInt(const QString& sender, const QString& key, const QString& value, uint& out)
{
    bool ok = false;
    const uint v = value.toUInt(&ok);
    if (!ok) {
        reportConversionError(sender, key, value, "UInt");
        return false;
    }
    out = v;
    return true;
}

bool toInt(const QString& sender, const QString& key, const QString& value, int& out)
{
    bool ok = false;
    const int v = value.toInt(&ok);
    if (!ok) {
        reportConversionError(sender, key, value, "Int");
        return false;
    }
    out = v;
    return true;
}

bool toUShortHex(const QString& sender, const QString& key, const QString& value, quint16& out)
{
    bool ok = false;
    // "1F" gives 31; "10000" does not fit into 16 bits and fails.
    const ushort v = value.toUShort(&ok, 16);
    if (!ok) {
        reportConversionError(sender, key, value, "UShort base 16");
        return false;
    }
    out = v;
    return true;
}

// Only writes the message; the values a loader has stored are not touched here.
void logLoadResult(bool loaded, const QString& sender)
{
    if (loaded)
        globalLogger.messageLogger(sender, QStringLiteral("Parameter file correctly loaded"),
                                   MessageLogger::DiagnosticMessage);
    else
        globalLogger.messageLogger(
            sender, QStringLiteral("Cannot load parameter file. Using default values"),
            MessageLogger::ErrorMessage);
}

} // namespace ParameterFile
