// Leak checking in test programs that draw text or vectors, or scan through SANE: the font
// library under Qt (fontconfig) keeps a few blocks of its configuration unreferenced for the
// life of the process, OSMesa loses a few blocks of its screen and framebuffer records even
// when its context is destroyed, and SANE's "test" backend loses a line buffer of every 1-bit
// scan (its own blocks, allocated inside libsane-test). Linked into test programs only; it
// names those libraries alone, so leaks of our own still fail. A program has one such list,
// so every test program that needs one of them links this one.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libOSMesa.so\nleak:libsane-test.so\n";
}
