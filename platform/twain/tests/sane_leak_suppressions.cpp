// SANE's "test" backend loses a line buffer of every 1-bit scan (its own blocks, allocated
// inside libsane-test). The suppression names that backend alone, so leaks of our own still
// fail the tests.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsane-test.so\n";
}
