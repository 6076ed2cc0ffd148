// Linked into every libFuzzer target: the leak check at a run's end uses the
// tests' suppressions (tests/lsan.supp, QV_LSAN_SUPPRESSIONS) without
// LSAN_OPTIONS on the command line. Qt's and the system's libraries keep
// allocations for the life of the process (the offscreen platform's fonts);
// unsuppressed, the first check that finds one stops the fuzzer as if the
// code under test had leaked. LSAN_OPTIONS given by hand still take
// precedence over these.

extern "C" const char* __lsan_default_options()
{
    return "suppressions=" QV_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
