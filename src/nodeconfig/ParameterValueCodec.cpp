#include "nodeconfig/ParameterValueCodec.h"

QByteArray encodeParameterValue(const QString& mnemonic, const QString& text)
{
    QByteArray bytes = text.toLatin1();
    if (mnemonic == QLatin1String("NI") || mnemonic == QLatin1String("DN"))
        return bytes;
    if (bytes.size() % 2 != 0)
        bytes.prepend('0');
    // fromHex skips what is not a hex digit and reads the pairs from the end
    return QByteArray::fromHex(bytes);
}

QString decodeParameterValue(const QByteArray& parameterText)
{
    const int end = parameterText.indexOf('\0');
    return QString::fromLatin1(end < 0 ? parameterText : parameterText.left(end));
}
