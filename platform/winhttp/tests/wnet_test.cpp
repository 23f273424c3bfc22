// The WNet subset: a connection to a share that exists under the UNC root,
// whatever characters its name holds, and the account check of a host.
#include <winnetwk.h>

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using w32::testing::ScopedEnv;
using w32::testing::TempDir;

DWORD Connect(std::wstring remote, const wchar_t* user = nullptr, const wchar_t* password = nullptr)
{
    NETRESOURCEW share{};
    share.dwType = RESOURCETYPE_DISK;
    share.lpRemoteName = remote.data();
    return WNetAddConnection2W(&share, password, user, CONNECT_TEMPORARY);
}

TEST(WNet, ASharesNameMayHoldAnyCharacter)
{
    TempDir root("wnet");
    ScopedEnv unc("W32_UNC_ROOT", root.root().string());
    struct Case {
        const char* name;
        std::string folder; // made under the root, UTF-8
        std::wstring remote;
    };
    const Case cases[] = {
        {"plain", "host/data", L"\\\\HOST\\data"},
        {"accented", "host/caf\xC3\xA9", L"\\\\host\\caf\u00E9"},
        {"outside the multilingual plane", "host/\xF0\x9F\x93\x81 images", L"\\\\host\\\U0001F4C1 images"},
        {"both, in a sub-folder", "host/m\xC3\xBCsic/\xF0\x9D\x84\x9E", L"\\\\host\\m\u00FCsic\\\U0001D11E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(root.root() / c.folder);
        EXPECT_EQ(Connect(c.remote), DWORD(0));
        EXPECT_EQ(WNetCancelConnection2W(c.remote.c_str(), 0, FALSE), DWORD(0));
        EXPECT_EQ(WNetCancelConnection2W(c.remote.c_str(), 0, FALSE), DWORD(ERROR_NOT_CONNECTED));
    }
    // A share that is not there, with a name close to one that is.
    EXPECT_EQ(Connect(L"\\\\host\\\U0001F4C2 images"), DWORD(ERROR_BAD_NETPATH));
    EXPECT_EQ(Connect(L"\\\\host\\cafe"), DWORD(ERROR_BAD_NETPATH));
}

TEST(WNet, AccountsWithCharactersOutsideTheMultilingualPlane)
{
    TempDir root("wnet");
    ScopedEnv unc("W32_UNC_ROOT", root.root().string());
    fs::create_directories(root.root() / "host/share");
    // The SHA-256 of the UTF-8 bytes of "p\u00E4ssword\U0001F511".
    w32::testing::writeFile(root.file("host/.accounts"),
                            "\xF0\x9D\x92\x9C"
                            "da\te4e9d6eeaf519c2bef376c48eebf9cfe34814320235b33188d7189d5236a9eb4\n");
    const std::wstring share = L"\\\\host\\share";
    EXPECT_EQ(Connect(share, L"\U0001D49Cda", L"p\u00E4ssword\U0001F511"), DWORD(0));
    EXPECT_EQ(WNetCancelConnection2W(share.c_str(), 0, FALSE), DWORD(0));
    EXPECT_EQ(Connect(share, L"\U0001D49Cda", L"p\u00E4ssword"), DWORD(ERROR_EXTENDED_ERROR));
    EXPECT_EQ(Connect(share, L"Ada", L"p\u00E4ssword\U0001F511"), DWORD(ERROR_EXTENDED_ERROR));
}

} // namespace
