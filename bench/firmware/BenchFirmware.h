#pragma once

// What the firmware benchmarks share: the percentile of the per-block times
// and the 128 KiB image they upload.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>
#include <algorithm>

namespace benchfw
{

inline qint64 percentile(QVector<qint64> values, double p)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(qMin(values.size() - 1, int(p * values.size())));
}

// Writes a 128 KiB image of varied bytes to `path`; empty on failure.
inline QByteArray writeImage(const QString& path)
{
    QByteArray bytes(128 * 1024, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + (i >> 8));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QByteArray();
    return bytes;
}

} // namespace benchfw
