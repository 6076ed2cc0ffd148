#pragma once

// An object that this program keeps on purpose until it ends, with nothing
// left that frees it (a node after a network reset: tabs may still hold it),
// is no leak. In a build with the leak check (address sanitizer) the check at
// exit is told so, for the object and all that it holds; it still reports
// every other block that nothing reaches. Nothing in other builds.

#if defined(__SANITIZE_ADDRESS__)
#define QV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QV_LEAK_CHECK 1
#endif
#endif

#ifdef QV_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

inline void keptUntilExit(const void* object)
{
#ifdef QV_LEAK_CHECK
    __lsan_ignore_object(object);
#else
    (void)object;
#endif
}
