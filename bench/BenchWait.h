#pragma once

// How a benchmark ends when one of its waits runs out: a message on standard
// error and a non-zero exit, at once. Returning instead would destroy what a
// thread still running (an updater, a feeder, a worker) uses, and a running
// QThread's destructor ends the program anyway.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace bench
{

[[noreturn]] __attribute__((format(printf, 1, 2))) inline void giveUp(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace bench
