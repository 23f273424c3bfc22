// The run-time binding against the real libkvxwin.so, and its refusals when the
// library or one of its entry points is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kvxlib.h"

#include "kvx_env.h"

namespace {

// Null in a normal run. In the copy started by runAlone it is "missing" or "partial", and each
// test uses it to decide whether it applies.
const char* alone() { return std::getenv("KVXLIB_ALONE"); }

bool libraryLoaded()
{
    // RTLD_NOLOAD loads nothing and gives a handle just when the library is already in the
    // process. That handle still counts as a reference, so it has to be closed again, or the check
    // itself would keep the library loaded and later checks would fail.
    void* h = dlopen("libkvxwin.so", RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

class Binding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also skips the test body, so nothing of this fixture runs in the lone
        // copy.
        if (alone())
            GTEST_SKIP() << "runs beside the real library only";
        // Two sections that open and one that the library refuses; the tests below name them in
        // KVX_OpenChannel.
        kvxtest::writeConfig("[VIRT_A]\nInterfaceType=VIRTUAL\n[VIRT_B]\nInterfaceType=VIRTUAL\n"
                             "[BAD]\nInterfaceType=kvx-usb\n");
    }
};

} // namespace

TEST_F(Binding, ForwardersRefuseUntilAChannelIsOpen)
{
    // With nothing bound, forwarders that return a pointer give null and those that return a code
    // give -52.
    KVX_CAN_MSG frame{};
    EXPECT_EQ(KVX_Handle(0), nullptr);
    EXPECT_EQ(KVX_GetInfo(0, 3, 1), nullptr);
    EXPECT_EQ(KVX_GetInitParamsPtr(0), nullptr);
    EXPECT_EQ(KVX_WaitForMType(0, 1), nullptr);
    EXPECT_EQ(KVX_SendMsg(0, 0, &frame), -52);
    EXPECT_EQ(KVX_CloseChannel(0), -52);

    // A failed open in the library leaves the binding unbound.
    EXPECT_EQ(KVX_OpenChannel("BAD"), -6);
    EXPECT_EQ(KVX_OpenChannel("NO_SUCH_SECTION"), -6);
    EXPECT_EQ(KVX_SendMsg(0, 0, &frame), -52);
    // The two refused opens did load the library, so this shows that each gave its reference back.
    EXPECT_FALSE(libraryLoaded());
}

TEST_F(Binding, EachOpenChannelHoldsTheLibraryAndADoubleCloseReleasesNothing)
{
    // Traced by references: two opens make 2, closing a leaves 1, the second close of a is refused
    // and leaves 1, closing b leaves 0 and the library is unloaded. If the refused close released
    // one too, b would lose its binding while still open.
    const int a = KVX_OpenChannel("VIRT_A");
    const int b = KVX_OpenChannel("VIRT_B");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_STREQ(KVX_GetInfo(a, 3, 1), "3.0.1.0");

    EXPECT_EQ(KVX_CloseChannel(a), 0);
    EXPECT_EQ(KVX_Control(b, 5), 0); // still bound
    EXPECT_EQ(KVX_CloseChannel(a), -3); // refused by the library: keeps its reference
    EXPECT_TRUE(libraryLoaded());
    EXPECT_EQ(KVX_Control(b, 5), 0);
    EXPECT_NE(KVX_GetInitParamsPtr(b), nullptr);

    EXPECT_EQ(KVX_CloseChannel(b), 0);
    EXPECT_EQ(KVX_Control(b, 5), -52);
    EXPECT_FALSE(libraryLoaded());

    // Bound again by the next open.
    const int c = KVX_OpenChannel("VIRT_A");
    ASSERT_GE(c, 0);
    EXPECT_EQ(KVX_Control(c, 5), 0);
    EXPECT_EQ(KVX_CloseChannel(c), 0);
}

TEST(DecodeErrorMsg, GivesTheTextOfEachCode)
{
    // Codes of zero and above read as success, gaps in the numbering as "Not defined", and
    // everything tried from -57 down as unknown. The last row is the smallest int, written as a
    // subtraction because 2147483648 does not fit an int.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "SUCCESS"},
        {5, "SUCCESS"},
        {-1, "KVX_ERR_NO_FREE_CHANNEL -> no more free space within the channel array"},
        {-18, "Not defined"},
        {-21, "KVX_ERR_CAN_WRONG_LENGTH -> the provided CAN length is too long"},
        {-35, "KVX_ERR_OP_SYS_NOT_SUPPORTED -> the operating system is not supported"},
        {-50, "KVX_ERR_LOADING_DLL -> the library 'kvxwin.dll' could not be loaded"},
        {-52, "KVX_ERR_DLL_INITIALIZATION -> the DLL was not initialized correctly"},
        {-56, "Not defined"},
        {-57, "KVX_ERR_UNKNOWN -> an unknown error ocurred"},
        {-200, "KVX_ERR_UNKNOWN -> an unknown error ocurred"},
        {-2147483647 - 1, "KVX_ERR_UNKNOWN -> an unknown error ocurred"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(KVX_DecodeErrorMsg(c.code), c.text) << c.code;
}

// ---------------------------------------------------------------- alone
// The cases below run in a copy of this program in a folder of its own, where
// the library is missing, or is a library that lacks entry points.

TEST(BindingAlone, MissingLibraryGivesMinus50)
{
    // The null check has to come first: building a std::string from a null pointer is undefined.
    if (!alone() || std::string(alone()) != "missing")
        GTEST_SKIP();
    EXPECT_EQ(KVX_OpenChannel("VIRT_A"), -50);
    EXPECT_EQ(KVX_Handle(0), nullptr);
}

TEST(BindingAlone, MissingEntryPointGivesMinus51)
{
    if (!alone() || std::string(alone()) != "partial")
        GTEST_SKIP();
    // The partial library does export KVX_OpenChannel, so -51 shows that the binding looks for its
    // other entry points before it forwards the open.
    EXPECT_EQ(KVX_OpenChannel("VIRT_A"), -51);
    EXPECT_EQ(KVX_CloseChannel(0), -52);
    EXPECT_FALSE(libraryLoaded()); // the failed open let go of it
}

namespace {
// Runs the copied program in a child process and returns its exit code: 0 when its tests passed or
// were skipped, 127 when it could not be started, 128 when it did not exit normally.
int runAlone(const std::string& folder, const char* mode)
{
    pid_t pid = fork();
    if (pid == 0) {
        setenv("KVXLIB_ALONE", mode, 1);
        // Otherwise the loader could find the real library through this path and the missing case
        // would not be missing.
        unsetenv("LD_LIBRARY_PATH");
        const std::string exe = folder + "/kvxlib_test";
        execl(exe.c_str(), exe.c_str(), "--gtest_filter=BindingAlone.*", static_cast<char*>(nullptr));
        // Reached when execl fails. _exit leaves out the exit handlers and stdio buffers inherited
        // from the parent, which must run and be flushed there.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
} // namespace

TEST(BindingRefusal, MissingLibraryAndMissingEntryPoint)
{
    if (alone())
        GTEST_SKIP();
    const std::string folder = kvxtest::stateDir() + "/alone";
    // The path names this process by number, because /proc/self inside the shell's cp would be cp
    // itself.
    const std::string copy = "mkdir -p '" + folder + "' && cp /proc/" + std::to_string(getpid()) + "/exe '" + folder +
                             "/kvxlib_test' && cp '" W32_LIBRARY "' '" + folder + "/'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    EXPECT_EQ(runAlone(folder, "missing"), 0);
    // The partial library goes in after the "missing" run, since that run needs the folder without
    // it.
    ASSERT_EQ(std::system(("cp '" PARTIAL_LIBRARY "' '" + folder + "/libkvxwin.so'").c_str()), 0);
    EXPECT_EQ(runAlone(folder, "partial"), 0);
}
