/*
 * Registers one test that passes whenever the test binary runs.
 */
#include <gtest/gtest.h>
TEST(Io, Builds) { SUCCEED(); }
