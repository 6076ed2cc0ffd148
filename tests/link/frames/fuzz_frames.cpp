// libFuzzer target: arbitrary bytes, taken as a received frame after unescaping, go
// through the length check and checksum the reader applies and into the parse
// constructors; the node-identification record parser and the command-mode reply also
// get the raw bytes.

#include "link/XBeeFrames.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    // First byte chooses the path; the rest is input.
    const quint8 mode = data[0];
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));

    // Received frame: optionally unescape, then check and parse like the reader.
    QByteArray frame = input;
    if (mode & 1) {
        QByteArray wire;
        wire.append(char(0x7E));
        wire.append(input);
        if (!unescapeApiFrame(wire, frame))
            return 0;
    } else {
        frame.prepend(char(0x7E));
    }
    if (frame.size() >= 4) {
        const auto* b = reinterpret_cast<const quint8*>(frame.constData());
        const quint16 length = quint16(b[1] << 8 | b[2]);
        if (length + 4 <= frame.size() && length >= 1) {
            // An exact-size copy, so that any read past the frame is caught.
            std::unique_ptr<quint8[]> exact(new quint8[length + 4]);
            std::memcpy(exact.get(), b, size_t(length) + 4);
            quint8 sum = 0;
            for (int i = 3; i < 3 + length; ++i)
                sum = quint8(sum + exact[size_t(i)]);
            const bool intact = quint8(sum + exact[size_t(3 + length)]) == 0xFF;
            // Parse whether or not the checksum holds: the parsers must not rely on it.
            (void)intact;
            std::unique_ptr<XBeePacket> p(
                createReceivedPacket(length, exact[3], exact[size_t(3 + length)], exact.get()));
            if (p) {
                (void)p->frameDataSum();
                if (auto* a = qobject_cast<GenericAtCommandPacket*>(p.get()))
                    (void)a->parameterText();
            }
        }
    }

    // Node-identification record straight from the input.
    if (!input.isEmpty()) {
        std::unique_ptr<quint8[]> record(new quint8[size_t(input.size())]);
        std::memcpy(record.get(), input.constData(), size_t(input.size()));
        quint8 a16[2], a64[8], par[2], type, status, prof[2], manu[2], dti[4];
        char ni[21];
        bool present = false;
        if (parseNodeIdentificationData(record.get(), a16, a64, ni, par, &type, &status, prof, manu,
                                        dti, &present, quint16(input.size())))
            (void)std::strlen(ni);
    }

    // Command-mode reply and command line from the same bytes.
    TransparentAtCommandReply reply((mode & 2) ? QStringLiteral("NI") : QStringLiteral("SH"), 1, 0,
                                    input);
    (void)reply.parameterText();
    TransparentAtCommandPacket line(QStringLiteral("NI"), 1, input);
    return 0;
}
