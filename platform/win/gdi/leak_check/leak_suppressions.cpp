// Leak checking in test programs that draw text: the font library under Qt (fontconfig) keeps
// a few blocks of its configuration unreferenced for the life of the process. Linked into
// test programs only; it names that library alone, so leaks of our own still fail.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
