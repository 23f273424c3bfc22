// The legacy project readers: monitor projects (controller set-up, channel,
// filter) and filter projects, with the line and range rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "legacy/ProjectScripts.h"
#include <w32/testing.h>

namespace fs = std::filesystem;

namespace {

class Legacy : public ::testing::Test {
protected:
    // Writes the text to a new file (f0, f1 and so on) and returns its path. Binary mode keeps the
    // CR LF and bare LF line ends exactly as each test spells them.
    std::string file(const std::string& text)
    {
        fs::path p = dir / ("f" + std::to_string(n++));
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    w32::testing::TempDir temp{"tarnix_legacy"};
    // Initialised from temp, so it must stay declared after it; members are set up in order of
    // declaration.
    fs::path dir = temp.root();
    int n = 0;
};

// Puts a range list into one string for comparison: hexadecimal bounds, ";" between ranges, and an
// "x" behind extended ones. A decimal 100-200 in a project thus shows as "64-C8".
std::string ranges(const std::vector<std::unique_ptr<FPF_SCRIPT_COMMAND>>& list)
{
    std::string s;
    char buf[64];
    for (const auto& c : list) {
        std::snprintf(buf, sizeof buf, "%s%X-%X%s", s.empty() ? "" : ";", c->from, c->to, c->extended ? "x" : "");
        s += buf;
    }
    return s;
}

TEST_F(Legacy, MonitorProjectFillsSetUpChannelAndFilter)
{
    MPF_SCRIPT s;
    // CR LF line ends throughout, and each section carries something to be told apart: numbers in
    // both notations, unknown keys such as Show, and a second Channel outside [ISetting].
    ASSERT_TRUE(MpfScript::readFile(&s, file("[Name]\r\nKeyName=OstrevMonitorProjectFile V1\r\n"
                                             "[ISetting]\r\nChannel=GW_A\r\nController=PCA82C200\r\n"
                                             "Param_Name=500 kBit/s\r\nParam_btr0=0x01\r\nParam_btr1=28\r\n"
                                             "Param_acc_code0=0x12\r\nParam_acc_mask3=0x0F\r\nListenonly=1\r\n"
                                             "Show=1\r\n"
                                             "[Filter]\r\nFilterEnable=1\r\nFilterStatus=1\r\n"
                                             "Passed=0x100-0x1FF-0;0x300-0x300-1;\r\n"
                                             "Blocked=100-200;5;0x800-0x900;12345678901234567890123-1\r\n"
                                             "[Options]\r\nChannel=ignored\r\n")));
    // The Channel under [Options] comes later in the file but does not replace the one from
    // [ISetting].
    EXPECT_EQ(s.channel, "GW_A");
    EXPECT_EQ(s.paramName, "500 kBit/s");
    const KVX_INIT_PARAMS& p = s.initParams;
    // The controller name is turned into a number, and Listenonly=1 into mode 2.
    EXPECT_EQ(p.contr_type, 1);
    EXPECT_EQ(p.mode, 2);
    EXPECT_EQ(p.btr0, 0x01);
    // The file says 28 without a prefix, which is read as decimal: 0x1C. With "0x" the value is
    // hexadecimal.
    EXPECT_EQ(p.btr1, 0x1C);
    EXPECT_EQ(p.acc_code0, 0x12);
    // Not given in the file, so the default stays, as it does for acc_mask0 and outp_contr below.
    EXPECT_EQ(p.acc_code1, 0x55);
    EXPECT_EQ(p.acc_mask0, 0xFF);
    EXPECT_EQ(p.acc_mask3, 0x0F);
    EXPECT_EQ(p.outp_contr, 0xDA);
    EXPECT_TRUE(s.filterEnabled);
    EXPECT_EQ(s.filter.filterStatus, 1);
    // The third part of a token decides over the size of the numbers: 0x300 would fit a standard
    // identifier, but "-1" makes the range extended. The ";" at the end adds no empty range.
    EXPECT_EQ(ranges(s.filter.passed), "100-1FF;300-300x");
    // The token 5 has no "-"; a token of 24 characters or more is passed over.
    EXPECT_EQ(ranges(s.filter.blocked), "64-C8;800-900x");
}

TEST_F(Legacy, MonitorProjectDefaultsAndValueRules)
{
    // One project text and the values expected after reading it; columns that a text does not
    // touch hold the defaults (mode 0, code 0x55, btr1 0x14, controller 2, status 2, not enabled).
    struct Case {
        const char* text;
        int mode, accCode0, btr1, contr, status;
        bool enabled;
    };
    // Two rows show less obvious conversions: 0x1234 is cut to its low byte 0x34, and an unknown
    // controller name leaves 2. Any change to a default has to be carried through nearly every
    // row.
    const std::vector<Case> cases = {
        // Without the keys the defaults stay; the record's own start values
        // mean no filter.
        {"[ISetting]\nChannel=X\n", 0, 0x55, 0x14, 2, 2, false},
        {"[ISetting]\nParam_btr1=0x1C\nListenonly=0\nController=M16C_BASIC\n", 0, 0x55, 0x1C, 4, 2, false},
        {"[ISetting]\nParam_acc_code0=0x1234\nController=OTHER\n", 0, 0x34, 0x14, 2, 2, false},
        // Keys outside their section are ignored.
        {"[Filter]\nListenonly=1\nParam_btr1=1\n[ISetting]\nFilterStatus=0\n", 0, 0x55, 0x14, 2, 2, false},
        {"[Filter]\nFilterStatus=0\nFilterEnable=0\n", 0, 0x55, 0x14, 2, 0, false},
        {"[Filter]\nFilterStatus=x\nFilterEnable=yes\n", 0, 0x55, 0x14, 2, 2, true},
        // A key is known by its first characters; a value ends at a further "=".
        {"[ISetting]\nListenonlyMode=1=0\nParam_btr1Extra=0x20=5\n", 2, 0x55, 0x20, 2, 2, false},
        {"ab\n\n[ISetting]\nno equals sign\n=\n==\nParam_btr1\n", 0, 0x55, 0x14, 2, 2, false},
    };
    for (const Case& c : cases) {
        // A new record for each case, so that no value from an earlier text can pass for a
        // default.
        MPF_SCRIPT s;
        ASSERT_TRUE(MpfScript::readFile(&s, file(c.text))) << c.text;
        EXPECT_EQ(s.initParams.mode, c.mode) << c.text;
        EXPECT_EQ(s.initParams.acc_code0, c.accCode0) << c.text;
        EXPECT_EQ(s.initParams.btr1, c.btr1) << c.text;
        EXPECT_EQ(s.initParams.contr_type, c.contr) << c.text;
        EXPECT_EQ(s.filter.filterStatus, c.status) << c.text;
        EXPECT_EQ(s.filterEnabled, c.enabled) << c.text;
    }
}

TEST_F(Legacy, MonitorProjectRefusals)
{
    // The same record goes through all the reads below on purpose: the checks are about what a
    // refused or repeated read leaves behind in it.
    MPF_SCRIPT s;
    EXPECT_FALSE(MpfScript::readFile(&s, (dir / "none.mpf").string()));
    EXPECT_EQ(s.initParams.btr1, 0x14); // the defaults are written first
    // The key name of another project kind ends the read at that line, so Channel=B after it is
    // not reached.
    EXPECT_FALSE(MpfScript::readFile(&s, file("[ISetting]\nChannel=A\n[Name]\nKeyName=OstrevFilterProjectFile\n"
                                              "[ISetting]\nChannel=B\n")));
    EXPECT_EQ(s.channel, "A"); // what was read so far stays
    // A null record is refused although the file itself exists.
    EXPECT_FALSE(MpfScript::readFile(nullptr, file("[Name]\n")));
    // The key name outside [Name] is not checked.
    EXPECT_TRUE(MpfScript::readFile(&s, file("[ISetting]\nKeyName=whatever\n")));
    // A second read starts from empty range lists.
    ASSERT_TRUE(MpfScript::readFile(&s, file("[Filter]\nPassed=1-2\n")));
    // If the lists were not emptied first, this would give "1-2;3-4".
    ASSERT_TRUE(MpfScript::readFile(&s, file("[Filter]\nPassed=3-4\n")));
    EXPECT_EQ(ranges(s.filter.passed), "3-4");
}

TEST_F(Legacy, RangeTokens)
{
    // A token, whether each of the two readers takes it, and the result expected from the monitor
    // reader.
    struct Case {
        const char* token;
        bool mpf, fpf; // taken by either reader
        unsigned long from, to;
        bool extended;
    };
    // Without a third part the upper bound decides: up to 2047 (0x7FF) is standard, from 2048 on
    // extended. With one, its value decides, so "1-2-1" is extended despite its small numbers.
    // Both bounds are needed, though an empty lower one counts as 0 for the monitor reader. The
    // prefix must be a small "0x": "0X10" is read as 0, up to the X.
    const std::vector<Case> cases = {
        {"0x100-0x1FF-0", true, true, 0x100, 0x1FF, false},
        {"100-200", true, true, 100, 200, false},
        {"0x800-0x900", true, true, 0x800, 0x900, true},
        {"0-2047", true, true, 0, 2047, false},
        {"0-2048", true, true, 0, 2048, true},
        {"1-2-1", true, true, 1, 2, true},
        {"1-2-", true, true, 1, 2, false},
        {"0x10-0x20\r", true, true, 0x10, 0x20, false}, // a CR left at the end of a filter project value
        {"-5", true, false, 0, 5, false}, // a filter project token must be longer than two
        {"1-2", true, true, 1, 2, false},
        {"12", false, false, 0, 0, false},
        {"5", false, false, 0, 0, false},
        {"1-", false, false, 0, 0, false},
        {"12345678901-123456789012", false, false, 0, 0, false}, // 24 characters
        {"1234567890-123456789012", true, true, 1234567890, 123456789012, true},
        {"0X10-0X20", true, true, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Started at 99, a value found in no row, so that an expected 0 proves that the reader
        // wrote it.
        unsigned long from = 99, to = 99;
        bool ext = false;
        const bool m = MpfScript::mpfGetRange(c.token, &from, &to, &ext);
        EXPECT_EQ(m, c.mpf) << c.token;
        // The results are compared for accepted tokens only; for refused ones nothing is expected
        // of them.
        if (m) {
            EXPECT_EQ(from, c.from) << c.token;
            EXPECT_EQ(to, c.to) << c.token;
            EXPECT_EQ(ext, c.extended) << c.token;
        }
        // For the filter reader just the acceptance is checked here; its values are covered by the
        // section test below.
        EXPECT_EQ(FpfScript::fpfGetRange(c.token, &from, &to, &ext), c.fpf) << c.token;
    }
    EXPECT_TRUE(FpfScript::fpfGetRange("1-2", nullptr, nullptr, nullptr)); // the results are optional
}

TEST_F(Legacy, FilterProjectSectionsChooseTheList)
{
    FPF_SCRIPT s;
    // Every Value line has ranges of its own, so the resulting lists show which section each came
    // from.
    ASSERT_TRUE(FpfScript::readFile(&s, file("Value=0x1-0x2\r\n"
                                             "[Name]\r\nKeyName=tarnixFilterProjectFile\r\n"
                                             "[Status]\r\nFilterStatus=1\r\n"
                                             "[Activated]\r\nValue=0x100-0x1FF-0;0x300-0x300-1\r\n"
                                             "[Passed]\r\nValue=10-20\r\n"
                                             "[Deactivated]\r\nValue=30-40\r\n"
                                             "[Blocked]\r\nValue=50-60;12;0x900-0xA00\r\n"
                                             "[Other]\r\nValue=70-80\r\nUnknown=1-2\r\n")));
    EXPECT_EQ(s.filterStatus, 1);
    // Both [Activated] and [Passed] feed this list, in file order. The decimal 10-20 shows as
    // A-14.
    EXPECT_EQ(ranges(s.passed), "100-1FF;300-300x;A-14");
    // Before the first section, and in any section but the passed ones, blocked.
    EXPECT_EQ(ranges(s.blocked), "1-2;1E-28;32-3C;900-A00x;46-50");

    // One record again for several reads, to follow how the status changes or stays.
    FPF_SCRIPT t;
    EXPECT_EQ(t.filterStatus, 0);
    ASSERT_TRUE(FpfScript::readFile(&t, file("[Name]\nKeyName=OstrevFilterProjectFile\n[Status]\nFilterStatus=0\n")));
    EXPECT_EQ(t.filterStatus, 0);
    ASSERT_TRUE(FpfScript::readFile(&t, file("[Status]\nFilterStatus=7\n")));
    // The 7 is not kept as such: it becomes 1.
    EXPECT_EQ(t.filterStatus, 1);
    ASSERT_TRUE(FpfScript::readFile(&t, file("[Passed]\nValue=1-2\n")));
    EXPECT_EQ(t.filterStatus, 1); // left as it was
    // Each reader refuses the other's project kind; this is the counterpart of the check in the
    // monitor refusals.
    EXPECT_FALSE(FpfScript::readFile(&t, file("[Name]\nKeyName=OstrevMonitorProjectFile\n")));
    EXPECT_FALSE(FpfScript::readFile(&t, (dir / "none.fpf").string()));
}

} // namespace
