#include "macos_services/dlfcn_bundle.hpp"

#include <gtest/gtest.h>

namespace {

using namespace macos_services;

TEST(DynamicLoader, ExecutablePathIsTheRunningExecutablesFolder) {
    // The build puts programs in bin/ and libraries in lib/ beside it.
    EXPECT_NE(dl::open("@executable_path/../lib/libmacos_services.so", dl::NOW), nullptr);
    EXPECT_EQ(dl::open("@executable_path/../Frameworks/Sparkle.framework/Sparkle", dl::NOW), nullptr);
    EXPECT_EQ(dl::open("@executable_path/no-such-library.so", dl::LAZY), nullptr);
}

}  // namespace
