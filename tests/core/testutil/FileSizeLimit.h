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

// The child's side: lifts its soft limit again, up to the hard limit.
inline bool liftFileSizeLimit()
{
    struct rlimit r;
    if (::getrlimit(RLIMIT_FSIZE, &r) != 0)
        return false;
    r.rlim_cur = r.rlim_max;
    return ::setrlimit(RLIMIT_FSIZE, &r) == 0;
}

class FileSizeLimitedProcess : public QProcess
{
public:
    explicit FileSizeLimitedProcess(qint64 limitBytes) : limit(static_cast<rlim_t>(limitBytes)) {}

protected:
    // Runs in the child between fork and exec: the limit and the ignored
    // signal both survive the exec.
    // Only the soft limit is set: the child may raise it again ("space comes
    // back"), as any process may up to its hard limit.
    void setupChildProcess() override
    {
        struct rlimit r;
        ::getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = limit;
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
