#pragma once

// A full disk for tests that also run as root: the test program runs itself
// again with a file-size limit (RLIMIT_FSIZE) and SIGXFSZ ignored, so that a
// write past the limit fails with EFBIG instead of ending the process.
// Permissions cannot make a write fail for the super-user; this can.

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <csignal>
#include <sys/resource.h>

namespace coretest
{

class FileSizeLimitedProcess : public QProcess
{
public:
    explicit FileSizeLimitedProcess(qint64 limitBytes) : limit(static_cast<rlim_t>(limitBytes)) {}

protected:
    // Runs in the child between fork and exec: the limit and the ignored
    // signal both survive the exec.
    void setupChildProcess() override
    {
        struct rlimit r;
        r.rlim_cur = limit;
        r.rlim_max = limit;
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::signal(SIGXFSZ, SIG_IGN);
    }

private:
    rlim_t limit;
};

struct LimitedRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray output; // standard output and error together
};

// Runs this test program with args under the limit; waits up to two minutes.
inline LimitedRun runSelfWithFileSizeLimit(const QStringList& args, qint64 limitBytes)
{
    FileSizeLimitedProcess p(limitBytes);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), args);
    LimitedRun run;
    run.finished = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit;
    run.exitCode = p.exitCode();
    run.output = p.readAll();
    return run;
}

} // namespace coretest
