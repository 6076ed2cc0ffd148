/*
 * Declares a block decrypter that keeps its key and working state between calls, so a key is set
 * once, before the first text is decrypted, and then serves many records.
 */
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// AES inverse cipher (FIPS-197) for the records of the configuration files:
// every 16-byte block is decrypted on its own, without chaining.
class AESDecrypter : public QObject
{
    Q_OBJECT
public:
    enum keySize { Key128 = 0, Key192 = 1, Key256 = 2 };
    Q_ENUM(keySize)

    AESDecrypter();

signals:
    void decypherStringSig(const QString& decypheredString);

public slots:
    void setKey(const unsigned char* theKey, AESDecrypter::keySize theKeySize);
    void InvCipher(const unsigned char* in, unsigned char* out);
    void decypherString(const QByteArray& cypheredString, int originalLength,
                        QByteArray& decypheredString);
    void decypherString(const QByteArray& cypheredString, int originalLength);
    void decypherString(const QString& cypheredString, int originalLength,
                        QString& decypheredString);
    void decypherString(const QString& cypheredString, int originalLength);

private:
    void invShiftRows();
    void invSubBytes();
    void invMixColumns();
    void addRoundKey(int round);

    keySize size = Key128;
    // These defaults fit Key128; AES uses 12 rounds with 6 key words for 192 bits, and 14 with 8
    // for 256.
    int rounds = 10;
    int keyWords = 4;
    unsigned char state[4][4] = {};
    unsigned char key[32] = {};
    // Room for the largest key: 14 rounds need 15 round keys of 16 bytes, 240 in all.
    unsigned char roundKeys[240] = {};
};
