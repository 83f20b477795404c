// Leak checking in test programs that draw text or vectors: the font library under Qt
// (fontconfig) keeps a few blocks of its configuration unreferenced for the life of the
// process, and OSMesa loses a few blocks of its screen and framebuffer records even when
// its context is destroyed; SANE's "test" backend loses a line buffer of every 1-bit scan.
// Linked into test programs only (a program has one such list); it names those libraries
// alone, so leaks of our own still fail.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libOSMesa.so\nleak:libsane-test.so\n";
}
