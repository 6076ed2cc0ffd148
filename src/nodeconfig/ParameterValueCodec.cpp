/*
 * Converts between the text of a parameter and its bytes; the overload with a description builds
 * on the one with a mnemonic, then trims numbers.
 */
#include "nodeconfig/ParameterValueCodec.h"

#include "network/AtCommandDescription.h"

QByteArray encodeParameterValue(const QString& mnemonic, const QString& text)
{
    QByteArray bytes = text.toLatin1();
    if (AtCommandDescription::isTextValued(mnemonic))
        return bytes;
    if (bytes.size() % 2 != 0)
        bytes.prepend('0');
    // fromHex skips what is not a hex digit and reads the pairs from the end
    return QByteArray::fromHex(bytes);
}

QByteArray encodeParameterValue(const AtCommandDescription& description, const QString& text)
{
    QByteArray bytes = encodeParameterValue(description.mnemonic, text);
    if (!description.number)
        return bytes;
    int zeros = 0;
    // Stops before the last byte, so 00 00 becomes 00. For empty input the limit is -1 and the
    // loop does not start.
    while (zeros < bytes.size() - 1 && bytes.at(zeros) == '\0')
        ++zeros;
    return bytes.mid(zeros);
}

QString decodeParameterValue(const QByteArray& parameterText)
{
    const int end = parameterText.indexOf('\0');
    return QString::fromLatin1(end < 0 ? parameterText : parameterText.left(end));
}
