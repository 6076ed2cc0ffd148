#pragma once

// A scripted port for deterministic reader and writer cases: reads hand out
// fed bytes one at a time (an empty chunk is a pause: one read that brings
// nothing), writes are recorded and may be answered by a responder.

#include "link/GenericPort.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class FakePort : public GenericPort
{
public:
    int openPort(const QString& name) override
    {
        std::unique_lock<std::mutex> l(m);
        portName = name;
        open = true;
        hungUp = false;
        return 0;
    }
    QStringList availablePorts() override { return {}; }
    int setPortParameters(const QString& s, const QString& f, const QString& d, const QString& p,
                          const QString& b) override
    {
        speed = s;
        flowControl = f;
        dataBits = d;
        parity = p;
        stopBits = b;
        return 1;
    }
    int closePort() override
    {
        std::unique_lock<std::mutex> l(m);
        ++closeCount;
        const bool was = open;
        open = false;
        cond.notify_all();
        return was ? 0 : -1;
    }
    bool isOpen() const override
    {
        std::unique_lock<std::mutex> l(m);
        return open;
    }
    int flushPort() override { return 1; }
    int setRts(bool) override { return 1; }
    int readData(char* buffer, int count) override
    {
        if (count <= 0)
            return 0;
        std::unique_lock<std::mutex> l(m);
        if (!open || hungUp)
            return -1;
        if (chunks.isEmpty()) {
            cond.wait_for(l, std::chrono::milliseconds(20));
            if (!open || hungUp)
                return -1;
            if (chunks.isEmpty())
                return 0;
        }
        QByteArray& front = chunks.first();
        if (front.isEmpty()) {
            chunks.removeFirst();
            return 0;
        }
        // Read from an offset: removing each byte from the front costs the
        // whole rest of a long chunk every time.
        buffer[0] = front.at(frontOffset++);
        if (frontOffset >= front.size()) {
            chunks.removeFirst();
            frontOffset = 0;
        }
        return 1;
    }
    int writeData(const char* data, int count) override
    {
        std::function<void(const QByteArray&)> respond;
        {
            std::unique_lock<std::mutex> l(m);
            if (!open || failWrites)
                return failWrites && open ? 0 : -1;
            const QByteArray bytes(data, count);
            written.append(bytes);
            writes.append(bytes);
            writeTimes.append(clock.isValid() ? clock.elapsed() : 0);
            respond = responder;
        }
        if (respond)
            respond(QByteArray(data, count));
        return count;
    }
    void wakeReader() override
    {
        std::unique_lock<std::mutex> l(m);
        cond.notify_all();
    }

    // The port keeps copies of its own: a text shared with the caller's thread
    // would be released there by Qt's uninstrumented code, which
    // ThreadSanitizer cannot order against the reader.
    void feed(const QByteArray& bytes)
    {
        std::unique_lock<std::mutex> l(m);
        chunks.append(QByteArray(bytes.constData(), bytes.size()));
        cond.notify_all();
    }
    void feedChunks(const QList<QByteArray>& list)
    {
        std::unique_lock<std::mutex> l(m);
        for (const QByteArray& c : list)
            chunks.append(QByteArray(c.constData(), c.size()));
        cond.notify_all();
    }
    void hangUp()
    {
        std::unique_lock<std::mutex> l(m);
        hungUp = true;
        cond.notify_all();
    }
    bool inputConsumed()
    {
        std::unique_lock<std::mutex> l(m);
        return chunks.isEmpty();
    }
    QList<QByteArray> writtenChunks()
    {
        std::unique_lock<std::mutex> l(m);
        return writes;
    }
    QByteArray writtenBytes()
    {
        std::unique_lock<std::mutex> l(m);
        return written;
    }
    int closes()
    {
        std::unique_lock<std::mutex> l(m);
        return closeCount;
    }
    QList<qint64> writtenTimes()
    {
        std::unique_lock<std::mutex> l(m);
        return writeTimes;
    }
    void setResponder(std::function<void(const QByteArray&)> r)
    {
        std::unique_lock<std::mutex> l(m);
        responder = std::move(r);
    }

    mutable std::mutex m;
    std::condition_variable cond;
    QList<QByteArray> chunks;
    int frontOffset = 0; // bytes of chunks.first() already read
    QByteArray written;
    QList<QByteArray> writes;
    QList<qint64> writeTimes;
    QElapsedTimer clock;
    std::function<void(const QByteArray&)> responder;
    bool open = false;
    bool hungUp = false;
    bool failWrites = false;
    int closeCount = 0;
};
