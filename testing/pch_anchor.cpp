// Owner of the precompiled GoogleTest header that every test program reuses: the header is
// compiled once for the whole tree instead of once per test program.
#include <gtest/gtest.h>
