#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class AESDecrypter;

// Reading of the encrypted configuration files: records of one AES-encrypted
// text line each, decrypted with the key formed from configurationKey().
namespace ParameterFile
{

// The installation's key text (compiled in).
QString configurationKey();

// Gives decrypter the key formed from keyText: every used key byte is the
// low 8 bits of the text's first character; the text's length (cut to 32)
// chooses a 128-, 192- or 256-bit key.
void setKeyFromText(AESDecrypter& decrypter, const QString& keyText);

// Hands the plain bytes of every record of the file at path (exactly the
// record's plain length, zero bytes included) to onRecord, in file order.
// Same result as readLines.
bool readRecords(const QString& path, const std::function<bool(const QByteArray& plain)>& onRecord);

// Hands every decrypted line of the file at path to onLine, in file order.
// onLine returns false to stop the reading. Result: true when the end of the
// file was reached, false when the file could not be opened or read, a
// record was truncated, or onLine stopped the reading.
bool readLines(const QString& path, const std::function<bool(const QString& line)>& onLine);

// Like readLines, but applies the key/value grammar of the parameter files:
// empty lines and lines starting with "#" are skipped, the key is the text
// before the first " = " (as it stands), the value the trimmed text up to
// the next " = ". onKeyValue returns false to stop the reading. An empty
// file is not read (false).
bool readKeyValues(const QString& path,
                   const std::function<bool(const QString& key, const QString& value)>& onKeyValue);

// Conversions of the parameter readers. On failure each reports
// "Error converting parameter <key> from <value> to UInt|Int|UShort base 16"
// at level 1 with the given sender (class name + "::loadParametersFromFile()")
// and returns false; the caller then stops its reading.
bool toUInt(const QString& sender, const QString& key, const QString& value, uint& out);
bool toInt(const QString& sender, const QString& key, const QString& value, int& out);
bool toUShortHex(const QString& sender, const QString& key, const QString& value, quint16& out);

// Logs how a loader's reading ended, with the given sender: "Parameter file
// correctly loaded" (diagnostic) or "Cannot load parameter file. Using default
// values" (error).
void logLoadResult(bool loaded, const QString& sender);

} // namespace ParameterFile
