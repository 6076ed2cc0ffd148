/*
 * Builds the text lines written to a modem in AT command mode and gives its textual answers the
 * fields of a 0x88 answer. Packets to be written pass their finished bytes to setPlainText, while
 * a reply fills its parsed fields directly and takes its key from atReplyKey.
 */
#include "link/TransparentPackets.h"

TransparentModeATInitializer::TransparentModeATInitializer(char c)
{
    frameType = 0x00;
    checksum = 0;
    setPlainText(QByteArray(3, c));
}

TransparentAtCommandPacket::TransparentAtCommandPacket(const QString& command, quint8 frameId,
                                                       const QByteArray& parameter)
    : frameId(frameId), command(command)
{
    frameType = 0x08;
    checksum = 0;
    replyKey = 0;
    // Returning before setPlainText leaves no line for a refused name, though frameId and command
    // are already set.
    if (!nodeNameParameterAcceptable(command, parameter)) {
        valid = false;
        return;
    }
    QByteArray line("AT");
    // A missing letter becomes a NUL, so at() never reads past the end of a short command.
    line.append(command.size() > 0 ? command.at(0).toLatin1() : '\0');
    line.append(command.size() > 1 ? command.at(1).toLatin1() : '\0');
    if (!parameter.isEmpty()) {
        line.append(' ');
        // For example, "ID" with the bytes 0x01 0x2C gives "ATID 012c" and CR.
        if (command == QLatin1String("NI") || command == QLatin1String("DN"))
            line.append(parameter);
        else
            line.append(parameter.toHex());
    }
    line.append('\r');
    setPlainText(line);
}

TransparentModeATExit::TransparentModeATExit()
    : TransparentAtCommandPacket(QStringLiteral("CN"), 0, QByteArray())
{
}

TransparentSerialDataTxPacket::TransparentSerialDataTxPacket(const QByteArray& data)
{
    frameType = 0x00;
    checksum = 0;
    setPlainText(data);
}

TransparentAtCommandReply::TransparentAtCommandReply(const QString& command, quint8 frameId,
                                                     quint8 status, const QByteArray& data)
{
    this->frameId = frameId;
    this->command = command;
    this->status = status;
    if (command == QLatin1String("NI") || command == QLatin1String("DN"))
        parameter = data;
    else
        parameter = bytesOfHexText(data);
    statusText = commandStatusText(status);
    // The cap keeps a size of 65536 from wrapping to 0 in 16 bits; parameter itself stays whole.
    valueLength = quint16(qMin(parameter.size(), 0xFFFF));
    frameType = 0x88;
    checksum = 0;
    replyKey = atReplyKey(command, frameId);
}

QByteArray TransparentAtCommandReply::bytesOfHexText(const QByteArray& text)
{
    QByteArray digits;
    digits.reserve(text.size());
    for (char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            digits.append(c);
    }
    // "1 2C" leaves three digits, padded to "012C", which gives 0x01 0x2C.
    if (digits.size() % 2)
        digits.prepend('0');
    return QByteArray::fromHex(digits);
}
