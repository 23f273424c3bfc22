// The error value: its code and reason as made where the fault is found,
// the context a caller adds, and the lines the programs print for it.
#include "dux/texts/Error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

dux::Error OpenFolder() { return dux::SystemError(2, L"cannot open /tmp/x.vhd", EISDIR); }

dux::Expected<int> Parse(bool good)
{
    if (!good)
        return dux::Error(11, L"the footer's checksum is wrong");
    return 42;
}

TEST(DuxError, NoFailureIsFalseAndAFailureKeepsItsCodeAndReason)
{
    EXPECT_FALSE(dux::Error());
    dux::Error error = OpenFolder();
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Code(), 2);
    EXPECT_EQ(error.Reason(), L"cannot open /tmp/x.vhd: Is a directory");
    EXPECT_EQ(error.Within(L"the parent of a.vhd").Reason(),
              L"the parent of a.vhd: cannot open /tmp/x.vhd: Is a directory");
    EXPECT_FALSE(dux::Error().Within(L"context"));
    EXPECT_EQ(error.WithCode(4).Code(), 4);
    EXPECT_EQ(error.WithCode(4).Reason(), error.Reason());
}

TEST(DuxError, ExpectedHoldsAValueOrTheFailure)
{
    auto good = Parse(true);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 42);
    EXPECT_FALSE(good.GetError());
    auto bad = Parse(false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.GetError(), dux::Error(11, L"the footer's checksum is wrong"));
}

TEST(DuxError, TheMessageComesFirstAndTheReasonFollowsEscaped)
{
    struct Case {
        std::wstring message;
        dux::Error error;
        std::wstring shown;
        std::string logged;
    } cases[] = {
        {L"Error creating image 1", dux::Error(1, L"./out.vhd is a folder"),
         L"Error creating image 1\n ./out.vhd is a folder\n", "Error creating image 1: ./out.vhd is a folder"},
        // No reason from the place: the code's meaning stands in.
        {L"Error opening image 25", dux::Error(25, L""),
         L"Error opening image 25\n no image type has this name (status 25)\n",
         "Error opening image 25: no image type has this name (status 25)"},
        // An outside text can neither end the line nor drive the terminal.
        {L"Error opening image 2", dux::Error(2, L"../X\rConverted successfully!\x1b[2J\x85"),
         L"Error opening image 2\n ../X\\rConverted successfully!\\x1b[2J\\x85\n",
         "Error opening image 2: ../X\rConverted successfully!\x1b[2J\xc2\x85"},
        {L"", dux::Error(3, L"short read"), L" short read\n", "short read"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dux::ShowError(c.message, c.error), c.shown);
        EXPECT_EQ(dux::LogText(c.message, c.error), c.logged);
    }
}

} // namespace
