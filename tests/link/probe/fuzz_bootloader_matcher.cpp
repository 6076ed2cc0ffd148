// libFuzzer target over the port manager's bootloader line matcher: the
// input, after three bytes that pick the update flag, where the upload's mark
// is taken, where the flag flips and whether a line near the cap comes first,
// is what the reader hands on byte by byte while a firmware update runs. A model of the rules the
// matcher documents (line ends, the length cap, the five events, the NAK count, the start prompt,
// repeated or not, and the answer to the end of the file) runs beside it; any difference aborts.
#include "core/config/Globals.h"
#include "link/PortManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace
{

const char* const eventNames[] = {"BL >", "ACK", "C", "Upload Complete", "2"};
const int eventCount = 5;
const int ackIndex = 1;
const int uploadCompleteIndex = 3;
// The line as hex text holds at most this much (two characters a byte).
const int lineCapHex = 4096;

struct Harness {
    Harness()
    {
        static int argc = 1;
        static char name[] = "fuzz_bootloader_matcher";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        portManagerConfigurationDirectory = conf.path();
        packetCollectionsConfigurationDirectory = conf.path();
        pm = new PortManager(0, true);
    }

    QCoreApplication* app;
    QTemporaryDir conf;
    PortManager* pm;
};

[[noreturn]] void broken(const char* rule)
{
    std::fprintf(stderr, "bootloader matcher broke a rule: %s\n", rule);
    std::abort();
}

void check(bool holds, const char* rule)
{
    if (!holds)
        broken(rule);
}

// What the matcher must do, written from its rules rather than its code.
struct Model {
    bool updating = false;
    QByteArray line; // the bytes of the current line, as received
    bool overflow = false;
    quint64 events[eventCount] = {};
    quint64 replyArrived = 0;
    quint64 naks = 0;
    quint64 endOfFileNaks = 0;
    bool acknowledged = false;
    bool lastAnswerNak = false;

    static bool endsLine(char c)
    {
        return c == 0x0D || c == 0x0A || c == 0x06 || c == 0x15 || c == 0;
    }

    static int eventOf(const QByteArray& line)
    {
        if (line == QByteArray("BL > ", 5) + '\0')
            return 0;
        // Any number of start prompts "C" before an ACK or a NAK count as one.
        int prompts = 0;
        while (prompts < line.size() - 1 && line.at(prompts) == 'C')
            ++prompts;
        const QByteArray answer = line.mid(prompts);
        if (line == "\x06" || (prompts > 0 && answer == "\x06"))
            return 1;
        if (prompts > 0 && answer == "\x15")
            return 2;
        if (line == "Serial upload complete\r")
            return 3;
        if (line == QByteArray("2", 1) + '\0')
            return 4;
        return -1;
    }

    void take(char c)
    {
        // A line that would pass the cap starts again, and no longer matches.
        if ((line.size() + 1) * 2 > lineCapHex) {
            line.clear();
            overflow = true;
        }
        line.append(c);
        if (endsLine(c))
            finishLine();
    }

    void finishLine()
    {
        if (!updating) {
            if (!overflow && line.endsWith('\r'))
                ++replyArrived;
        } else {
            const int event = overflow ? -1 : eventOf(line);
            if (line.endsWith('\x15')) {
                const bool prompt = event == 2 && !acknowledged;
                if (!prompt) {
                    ++naks;
                    ++events[ackIndex];
                }
                lastAnswerNak = !prompt;
            } else if (line.endsWith('\x06')) {
                if (event == ackIndex)
                    acknowledged = true;
                lastAnswerNak = false;
            } else if (event == uploadCompleteIndex) {
                if (lastAnswerNak)
                    ++endOfFileNaks;
                lastAnswerNak = false;
            }
            if (event >= 0)
                ++events[event];
        }
        line.clear();
        overflow = false;
    }
};

void compare(PortManager& pm, const Model& model, const PortManager::BootloaderMark& mark)
{
    for (int i = 0; i < eventCount; ++i)
        check(pm.firmwareUpdateEvents.value(QString::fromLatin1(eventNames[i]))->mark() ==
                  model.events[i],
              "an event was woken for a line that is not its own, or not woken");
    check(pm.replyArrived.mark() == model.replyArrived,
          "a line ended by a carriage return outside an update must end the reply wait");
    check(pm.bootloaderLine == model.line.toHex(), "the line holds other bytes than received");
    check(pm.bootloaderNaks == model.naks, "a NAK was miscounted");
    check(pm.bootloaderEndOfFileNaks == model.endOfFileNaks,
          "the answer to the end of the file was told apart wrongly");
    check(pm.bootloaderRefusedSince(mark, false) == (model.naks > mark.naks),
          "a NAK since the mark must refuse the upload");
    check(pm.bootloaderRefusedSince(mark, true) ==
              (model.naks - mark.naks > model.endOfFileNaks - mark.endOfFileNaks),
          "only the answer to the end of the file may be left out once the upload completed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness h;
    if (size < 3 || size > 16384)
        return 0;
    PortManager& pm = *h.pm;
    QByteArray input(reinterpret_cast<const char*>(data + 3), int(size - 3));
    // A line about as long as the cap allows, for the input to end or extend.
    if (data[0] & 4)
        input.prepend(QByteArray(lineCapHex / 2 - 2 + data[2] % 4, 'A'));
    const int markAt = input.isEmpty() ? 0 : data[1] * input.size() / 256;
    const int flipAt = (data[0] & 2) && !input.isEmpty() ? data[2] % input.size() : -1;

    pm.setImUpdatingFirmware(data[0] & 1);
    // The state an earlier input left (the counts, the verdicts since the last mark).
    Model model;
    model.updating = data[0] & 1;
    for (int i = 0; i < eventCount; ++i)
        model.events[i] = pm.firmwareUpdateEvents.value(QString::fromLatin1(eventNames[i]))->mark();
    model.replyArrived = pm.replyArrived.mark();
    model.naks = pm.bootloaderNaks;
    model.endOfFileNaks = pm.bootloaderEndOfFileNaks;
    model.acknowledged = pm.bootloaderBlockAcknowledged;
    model.lastAnswerNak = pm.bootloaderLastAnswerNak;
    PortManager::BootloaderMark mark{model.naks, model.endOfFileNaks};

    for (int i = 0; i < input.size(); ++i) {
        if (i == markAt) {
            mark = pm.markBootloaderUpload();
            check(mark.naks == model.naks && mark.endOfFileNaks == model.endOfFileNaks,
                  "the mark is not the counts so far");
            model.acknowledged = false;
            model.lastAnswerNak = false;
        }
        if (i == flipAt) {
            // Each update starts, and leaves, with an empty line.
            model.updating = !model.updating;
            pm.setImUpdatingFirmware(model.updating);
            model.line.clear();
            model.overflow = false;
        }
        const char c = input.at(i);
        emit pm.charNotInApi(QByteArray(1, c).toHex());
        model.take(c);
        check(pm.bootloaderLine.size() <= lineCapHex, "the line passed its cap");
        // Only a line end changes more than the line.
        if (Model::endsLine(c)) {
            check(pm.bootloaderLine.isEmpty(), "a line-end byte must end the line");
            compare(pm, model, mark);
        }
    }
    compare(pm, model, mark);
    return 0;
}
