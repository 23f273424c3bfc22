// kvxwin as the suite, the service program and the port plug-in use it: loaded
// by name at run time, every entry point found by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <windows.h>

#include "kvxwin.h"
#include "support.hpp"

namespace {

TEST(Load, TheLibraryIsFoundByNameAndHasEveryEntryPoint)
{
    HMODULE lib = LoadLibraryA("kvxwin");
    ASSERT_NE(lib, nullptr) << "libkvxwin.so beside the program";
    std::ifstream names(KVX_EXPORTS_LIST);
    std::string name;
    int found = 0;
    while (names >> name) {
        EXPECT_NE(GetProcAddress(lib, name.c_str()), nullptr) << name;
        ++found;
    }
    // Without the count, a list that is missing or empty would pass, as the loop would not run at
    // all.
    EXPECT_EQ(found, 31);

    // GetProcAddress gives a pointer without the real signature. The types written here must agree
    // with kvxwin.h, and the compiler cannot check that.
    auto init = reinterpret_cast<int (*)(int)>(GetProcAddress(lib, "KVX_InitLibrary"));
    auto open = reinterpret_cast<int (*)(const char *)>(GetProcAddress(lib, "KVX_OpenChannel"));
    auto state = reinterpret_cast<int (*)(int)>(GetProcAddress(lib, "KVX_GetCANState"));
    auto close = reinterpret_cast<int (*)(int)>(GetProcAddress(lib, "KVX_CloseChannel"));
    ASSERT_TRUE(init && open && state && close);
    kvxtest::write_ini("[sim]\nInterfaceType=VIRTUAL\n");
    ASSERT_EQ(init(static_cast<int>(getpid())), 1);
    int h = open("sim");
    ASSERT_EQ(h, 0);
    EXPECT_EQ(state(h), 0);
    EXPECT_EQ(close(h), 0);
    // Comes after the channel is closed; the four function pointers must not be called from here
    // on.
    FreeLibrary(lib);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to run before the test, which writes its ini file under the locations set up here.
    kvxtest::isolate("kvx_load");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
