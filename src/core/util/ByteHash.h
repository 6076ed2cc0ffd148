#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Hash of a byte string; the top four bits of the result are always zero.
quint32 byteHash(const unsigned char* data, qint32 length);
// byteHash of the bytes a hexadecimal text stands for (non-digits skipped).
quint32 hashOfHexText(const QByteArray& hexText);
quint32 hashOfHexText(const QString& hexText);
// One step of CRC-16/XMODEM (polynomial 0x1021, no reflection).
quint16 crc16Update(quint16 crc, quint8 byte);
void sleepMilliseconds(qint32 ms);
