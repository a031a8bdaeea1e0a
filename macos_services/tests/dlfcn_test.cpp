#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

TEST(DynamicLoader, ExecutablePathIsTheRunningExecutablesFolder) {
    // The build puts programs in bin/ and libraries in lib/ beside it.
    void* library = dlopen("@executable_path/../lib/libmacos_services.so", RTLD_NOW);
    EXPECT_NE(library, nullptr);
    if (library)
        dlclose(library);
    EXPECT_EQ(dlopen("@executable_path/../Frameworks/Sparkle.framework/Sparkle", RTLD_NOW), nullptr);
    EXPECT_EQ(dlopen("@executable_path/no-such-library.so", RTLD_LAZY), nullptr);
    EXPECT_EQ(dlopen("bin/no-such-library.so", RTLD_LAZY), nullptr) << "other paths as the system's dlopen";
}

}  // namespace
