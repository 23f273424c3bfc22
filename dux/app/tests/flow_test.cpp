// The wizard's page flow walked as a table, the way back, and the usage
// report's address.
#include "dux/app/UsageReport.h"
#include "dux/app/WizardFlow.h"
#include "dux/hosts/Platforms.h"

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// A choice in a test's message: its button's phrase.
std::string Name(const KindChoice& k)
{
    // A row's phrase may be null, and a std::string must not be built from a null pointer, hence
    // the fallback text.
    if (k.row != nullptr)
        return k.row->kindPage.phrase != nullptr ? k.row->kindPage.phrase : "a row without a choice";
    // Without a row the choice is one of the two local ones or the empty KindChoice{}.
    return k == KindChoice::Physical() ? "physical" : k == KindChoice::LocalFile() ? "local file" : "none";
}
// gtest finds this by argument-dependent lookup in the namespace of KindChoice, so it has to stay
// outside the unnamed namespace below. With it, failed comparisons of choices, and of vectors of
// them, show names instead of raw bytes.
void PrintTo(const KindChoice& k, std::ostream* out) { *out << Name(k); }

namespace {

// One row of the table: next is run on a copy of before, must return expected and must leave the
// state equal to after in the fields the loop compares. The page is used only to label a failure.
struct Step {
    const char* what;
    int page;
    WizardFlowState before;
    std::function<int(WizardFlowState&)> next;
    int expected;
    WizardFlowState after;
};

// The kind choices of the platforms: the hosts' rows by their keywords, the
// clouds' by their records.
KindChoice Host(const wchar_t* word) { return KindChoice::Row(*FindPlatformByWord(word)); }
KindChoice Cloud(VMConverter::PlatformType records) { return KindChoice::Row(*FindPlatformByRecords(records)); }
KindChoice ESXi() { return Host(L"esx"); }
KindChoice HyperV() { return Host(L"win"); }
KindChoice OVirt() { return Host(L"ovirt"); }
KindChoice VBox() { return Host(L"vbox"); }
KindChoice Proxmox() { return Host(L"proxmox"); }
KindChoice Azure() { return Cloud(VMConverter::AZURE); }
KindChoice AWS() { return Cloud(VMConverter::AWS); }

// The state of the ends of two kept numbers (EndNumber), a format and flags.
WizardFlowState S(int in, int out, int fmt = 0, bool repair = false, bool vm = false)
{
    // S(4, 4, 13) is a local file going to a local file in format 13. The last flag,
    // outputVmChosen, serves as input only: the loop over the table does not compare it.
    WizardFlowState s;
    s.source = EndOfNumber(in);
    s.target = EndOfNumber(out);
    s.outputFormat = fmt;
    s.repairMode = repair;
    s.outputVmChosen = vm;
    return s;
}

TEST(PageFlow, EveryPageOfTheWindowLeadsWhereTheTableSays)
{
    using namespace flow;
    // The rows show when a page writes to the state. Picking a local file records end 4 at once,
    // while picking a host or a cloud leaves the end at 0 and just leads to its connection page.
    // VMDK and VHD leave the format to their options pages; QCOW2, RAW and VDI set 13, 1 and 15
    // right away. After the options, target 4 leads to the output file, the row with target 7 to a
    // folder, and the row with a chosen VM straight to the conversion.
    const std::vector<Step> steps = {
        {"no choice stays", eLocation, S(0, 0), [](auto& s) { return Location(KindChoice{}, s); }, eLocation, S(0, 0)},
        {"physical", eLocation, S(0, 0), [](auto& s) { return Location(KindChoice::Physical(), s); }, eTypeP2V,
         S(0, 0)},
        {"local file", eLocation, S(0, 0), [](auto& s) { return Location(KindChoice::LocalFile(), s); }, eInputFile,
         S(4, 0)},
        {"source host", eLocation, S(0, 0), [](auto& s) { return Location(ESXi(), s); }, eESXConnection, S(0, 0)},
        {"source cloud", eLocation, S(0, 0), [](auto& s) { return Location(AWS(), s); }, eAWSConnection, S(0, 0)},
        {"source proxmox", eLocation, S(0, 0), [](auto& s) { return Location(Proxmox(), s); }, eProxmoxConnection,
         S(0, 0)},
        {"volume", eTypeP2V, S(0, 0), [](auto& s) { return TypeP2V(P2VChoice::Volume, s); }, eVolumeSelect, S(1, 0)},
        {"disk", eTypeP2V, S(0, 0), [](auto& s) { return TypeP2V(P2VChoice::Disk, s); }, eHDDSelect, S(2, 0)},
        {"machine", eTypeP2V, S(0, 0), [](auto& s) { return TypeP2V(P2VChoice::Machine, s); }, eVolumeSelectVM,
         S(3, 0)},
        {"p2v no choice", eTypeP2V, S(0, 0), [](auto& s) { return TypeP2V(P2VChoice::None, s); }, eTypeP2V, S(0, 0)},
        {"disk chosen", eHDDSelect, S(2, 0), [](auto&) { return SourceChosen(eHDDSelect, true); }, eLocationTo,
         S(2, 0)},
        {"no volume chosen", eVolumeSelect, S(1, 0), [](auto&) { return SourceChosen(eVolumeSelect, false); },
         eVolumeSelect, S(1, 0)},
        {"input file", eInputFile, S(4, 0), [](auto&) { return SourceChosen(eInputFile, true); }, eLocationTo, S(4, 0)},
        {"target file", eLocationTo, S(4, 0), [](auto& s) { return LocationTo(KindChoice::LocalFile(), s); }, eFormat,
         S(4, 4)},
        {"target host", eLocationTo, S(4, 0), [](auto& s) { return LocationTo(HyperV(), s); }, eHYPERVConnectionTo,
         S(4, 0)},
        {"target cloud", eLocationTo, S(4, 0), [](auto& s) { return LocationTo(Azure(), s); }, eAzureConnectionTo,
         S(4, 0)},
        {"no physical target", eLocationTo, S(4, 0), [](auto& s) { return LocationTo(KindChoice::Physical(), s); },
         eLocationTo, S(4, 0)},
        {"vmdk", eFormat, S(4, 4), [](auto& s) { return Format(FormatChoice::VMDK, s); }, eOptionsVMware, S(4, 4)},
        {"vhd", eFormat, S(4, 4), [](auto& s) { return Format(FormatChoice::VHD, s); }, eOptionsHyperV, S(4, 4)},
        {"qcow2", eFormat, S(4, 4), [](auto& s) { return Format(FormatChoice::QCOW2, s); }, eOptionsQcow2, S(4, 4, 13)},
        {"raw", eFormat, S(4, 4), [](auto& s) { return Format(FormatChoice::RAW, s); }, eOptionsRAW, S(4, 4, 1)},
        {"vdi", eFormat, S(4, 4), [](auto& s) { return Format(FormatChoice::VDI, s); }, eOptionsVDI, S(4, 4, 15)},
        {"no format", eFormat, S(4, 4), [](auto& s) { return Format(FormatChoice::None, s); }, eFormat, S(4, 4)},
        {"vhdx to file", eOptionsHyperV, S(4, 4), [](auto& s) { return OptionsHyperV(11, true, s); }, eOutputFile,
         S(4, 4, 11, true)},
        {"vhdx to a host folder", eOptionsHyperV, S(4, 7), [](auto& s) { return OptionsHyperV(12, false, s); },
         eSelectFolder, S(4, 7, 12)},
        {"vmdk options", eOptionsVMware, S(4, 4), [](auto& s) { return OptionsVMware(4, false, s); }, eOutputFile,
         S(4, 4, 4)},
        {"qcow2 v3", eOptionsQcow2, S(4, 4, 13), [](auto& s) { return OptionsQcow2(14, s); }, eOutputFile, S(4, 4, 14)},
        {"raw for kvm", eOptionsRAW, S(4, 4, 1), [](auto& s) { return OptionsRaw(2, s); }, eOutputFile, S(4, 4, 2)},
        {"vdi to file", eOptionsVDI, S(4, 4, 15), [](auto& s) { return OptionsVDI(16, s); }, eOutputFile, S(4, 4, 16)},
        {"vdi into a vm", eOptionsVDI, S(4, 15, 15, false, true), [](auto& s) { return OptionsVDI(15, s); },
         eConverting, S(4, 15, 15, false, true)},
        {"output file", eOutputFile, S(4, 4, 14), [](auto&) { return OutputFile(true); }, eConverting, S(4, 4, 14)},
        {"output refused", eOutputFile, S(4, 4, 14), [](auto&) { return OutputFile(false); }, eOutputFile, S(4, 4, 14)},
        {"after the conversion", eConverting, S(4, 4, 14), [](auto&) { return Converting(); }, eLocation, S(4, 4, 14)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(PageName(step.page)) + ": " + step.what);
        // The step changes its argument, so it works on a copy and the table stays const.
        WizardFlowState state = step.before;
        // Has to run first, since the comparisons below look at the state it leaves behind.
        EXPECT_EQ(step.next(state), step.expected);
        // The ends are compared by their kept numbers, so a failure prints two plain integers.
        EXPECT_EQ(EndNumber(state.source), EndNumber(step.after.source));
        EXPECT_EQ(EndNumber(state.target), EndNumber(step.after.target));
        EXPECT_EQ(state.outputFormat, step.after.outputFormat);
        EXPECT_EQ(state.repairMode, step.after.repairMode);
    }
}

TEST(PageFlow, PageSetsAndNames)
{
    EXPECT_STREQ(PageName(42), "eSynchronization");
    EXPECT_STREQ(PageName(43), "eOptionsKVMVirtioInstallation");
    EXPECT_STREQ(PageName(31), "eTypeP2V");
    // Ids past either end give an empty string, not null; EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(PageName(44), "");
    EXPECT_STREQ(PageName(-1), "");
    int connections = 0;
    // Each true adds 1. The 14 pages are one source and one target page for each of the seven
    // platforms that the next test walks through.
    for (int id = 0; id < ePageCount; ++id)
        connections += IsConnectionPage(id);
    EXPECT_EQ(connections, 14);
    for (int id : {eVMSettingsESX, eVMSettingsHyperV, eInputFile, eConverting})
        EXPECT_TRUE(KeepsOwnButtons(id));
    EXPECT_FALSE(KeepsOwnButtons(eLocation));
    // This list and the next cover the numbers 0 to 17 once each, so a new end number needs a
    // place in one of them. By the page table above, 3 is the whole machine, while 1, 2 and 4 are
    // a volume, a disk and a local file.
    for (int kind : {3, 6, 8, 10, 12, 13, 14, 16})
        EXPECT_TRUE(EndOfNumber(kind).IsWhole()) << kind;
    for (int kind : {0, 1, 2, 4, 5, 7, 9, 11, 15, 17})
        EXPECT_FALSE(EndOfNumber(kind).IsWhole()) << kind;
}

TEST(PageFlow, KindPagesOfferThePlatformsOfTheRowsInTheirPlaces)
{
    // The order counts: the vectors below are compared element by element, and KindChoices has to
    // return the choices in just this sequence.
    const std::vector<KindChoice> platforms = {ESXi(), HyperV(), Azure(), AWS(), OVirt(), VBox(), Proxmox()};
    std::vector<KindChoice> targets = {KindChoice::LocalFile()};
    targets.insert(targets.end(), platforms.begin(), platforms.end());
    // The source page offers the same choices as the target page with the physical machine put in
    // front, as that can be read from but not written to.
    std::vector<KindChoice> sources = {KindChoice::Physical()};
    sources.insert(sources.end(), targets.begin(), targets.end());
    EXPECT_EQ(KindChoices(false), sources);
    EXPECT_EQ(KindChoices(true), targets);
    // Each platform's choice leads to connection pages of its own.
    std::vector<int> pages;
    for (const KindChoice& k : platforms) {
        SCOPED_TRACE(Name(k));
        // A fresh state for each platform keeps one platform's choice from influencing the next.
        WizardFlowState state;
        // The two calls share the state and run from left to right, source page first.
        const int source = flow::Location(k, state), target = flow::LocationTo(k, state);
        EXPECT_TRUE(IsConnectionPage(source));
        EXPECT_TRUE(IsConnectionPage(target));
        pages.push_back(source);
        pages.push_back(target);
    }
    // Sorting puts equal ids side by side, so adjacent_find reaching the end proves that all 14
    // pages differ, across platforms as well as between source and target.
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(std::adjacent_find(pages.begin(), pages.end()), pages.end());
}

TEST(PageFlow, DisabledTargetsAndFormatsNeverStayChecked)
{
    // A plain source: every target but the physical one.
    TargetChoices plain = TargetAvailability(EndOfNumber(4), 11, KindChoice::LocalFile());
    for (const KindChoice& k : {KindChoice::LocalFile(), ESXi(), HyperV(), Azure(), AWS(), OVirt(), VBox(), Proxmox()})
        EXPECT_TRUE(plain.Enabled(k)) << Name(k);
    EXPECT_FALSE(plain.Enabled(KindChoice::Physical()));
    // A checked target that is still enabled keeps its check.
    EXPECT_EQ(plain.checked, KindChoice::LocalFile());
    // A 4K source: local file and Hyper-V only; a former Azure choice becomes Hyper-V.
    TargetChoices fourK = TargetAvailability(EndOfNumber(4), 9, Azure());
    EXPECT_TRUE(fourK.Enabled(KindChoice::LocalFile()));
    EXPECT_TRUE(fourK.Enabled(HyperV()));
    for (const KindChoice& k : {ESXi(), Azure(), AWS(), OVirt(), VBox(), Proxmox()})
        EXPECT_FALSE(fourK.Enabled(k)) << Name(k);
    EXPECT_EQ(fourK.checked, HyperV());
    // A whole machine cannot go to a local file: the check moves to ESXi.
    TargetChoices whole = TargetAvailability(EndOfNumber(3), 0, KindChoice::LocalFile());
    EXPECT_FALSE(whole.Enabled(KindChoice::LocalFile()));
    EXPECT_EQ(whole.checked, ESXi());

    // The clouds take whole sources of the physical machine, ESXi, Hyper-V,
    // the clouds and oVirt; VirtualBox and Proxmox VMs go to hypervisors
    // only, and a cloud checked before moves to the first target left.
    const struct {
        // The source's end number, as EndOfNumber takes it.
        int kind;
        // Whether AWS and Azure stay enabled for that source.
        bool clouds;
    } wholeSources[] = {{3, true}, {6, true}, {8, true}, {10, true}, {12, true}, {13, true}, {14, false}, {16, false}};
    for (const auto& w : wholeSources) {
        TargetChoices c = TargetAvailability(EndOfNumber(w.kind), 0, AWS());
        EXPECT_EQ(c.Enabled(AWS()), w.clouds) << w.kind;
        EXPECT_EQ(c.Enabled(Azure()), w.clouds) << w.kind;
        for (const KindChoice& k : {ESXi(), HyperV(), OVirt(), VBox(), Proxmox()})
            EXPECT_TRUE(c.Enabled(k)) << w.kind << " " << Name(k);
        // AWS is checked on entry. For kind 6 it is enabled and stays checked; for kind 14 it is
        // disabled and the check moves to ESXi.
        EXPECT_EQ(c.checked, w.clouds ? AWS() : ESXi()) << w.kind;
    }
    // A single disk of either goes to the clouds (as a volume or an image).
    for (int disk : {15, 17})
        EXPECT_TRUE(TargetAvailability(EndOfNumber(disk), 0, AWS()).Enabled(AWS())) << disk;

    FormatChoices four = FormatAvailability(20, FormatChoice::QCOW2);
    // With input format 20 only VHD is left, so the check on QCOW2 moves there. The loop below
    // confirms that the other four are disabled.
    EXPECT_EQ(four.checked, FormatChoice::VHD);
    // The enumerators double as indexes into enabled, hence the casts.
    for (auto f : {FormatChoice::VMDK, FormatChoice::QCOW2, FormatChoice::RAW, FormatChoice::VDI})
        EXPECT_FALSE(four.enabled[int(f)]);
    FormatChoices any = FormatAvailability(11, FormatChoice::QCOW2);
    // With input format 11 the earlier choice is still enabled and therefore kept.
    EXPECT_EQ(any.checked, FormatChoice::QCOW2);
    EXPECT_TRUE(any.enabled[int(FormatChoice::VDI)]);
}

TEST(PageFlow, BackReturnsAlongTheHistory)
{
    WizardHistory history;
    EXPECT_FALSE(history.Next(eLocation, eLocation)); // stayed: nothing remembered
    EXPECT_EQ(history.Size(), 0u);
    // The moves build a trail of eLocation, then eInputFile, with eLocationTo as the current page.
    // Back hands out the latest entry first, so the two calls below return eInputFile and then
    // eLocation.
    EXPECT_TRUE(history.Next(eLocation, eInputFile));
    EXPECT_TRUE(history.Next(eInputFile, eLocationTo));
    // LastMove gives 1 after a step forward and 2 after a step back.
    EXPECT_EQ(history.LastMove(), 1);
    EXPECT_EQ(history.Back(), eInputFile);
    EXPECT_EQ(history.LastMove(), 2);
    EXPECT_EQ(history.Back(), eLocation);
    EXPECT_FALSE(history.CanGoBack());
    // "Convert another image": the first page again, nothing before it.
    EXPECT_TRUE(history.Next(eLocation, eInputFile));
    EXPECT_TRUE(history.Next(eInputFile, eConverting));
    // This counts as a move, so Next returns true, yet it clears the trail instead of adding
    // eConverting to it.
    EXPECT_TRUE(history.Next(eConverting, eLocation));
    EXPECT_FALSE(history.CanGoBack());
    // An empty history answers -1 and stays empty, so a repeated call gives the same.
    EXPECT_EQ(history.Back(), -1);
    EXPECT_EQ(history.Back(), -1);
}

TEST(UsageReport, AddressCarriesTheKeysInOrder)
{
    // Sets the site's host for this test only; the former value comes back when the scope ends.
    w32::testing::ScopedEnv site("DUX_SITE_HOST", "reports.test");
    UsageReportInfo info;
    info.source = ConvertEnd::Local(Kind::File);
    info.intype = 11;
    info.target = ConvertEnd::Local(Kind::File);
    info.outtype = 14;
    info.page = 17;
    info.res = 0;
    // 5 GiB, or 5368709120 bytes, lies above the 32-bit limit of 4294967296. The ull suffix keeps
    // the product in 64 bits, and the address must show it without truncation.
    info.insize = 1073741824ull * 5;
    info.version = L"1.0.0.0";
    // The whole string is compared, so the order of the keys is fixed too. Both ends are local
    // files and appear as 4, and the id is padded to eight hex digits: 0x00ab12cd gives 00ab12cd.
    EXPECT_EQ(UsageReportAddress(info, 0x00ab12cd),
              L"https://reports.test/download-free-tools?intype=11&inlocation=4&outtype=14&outlocation=4&page=17"
              L"&res=0&insize=5368709120&version=1.0.0.0&id=00ab12cd");
    EXPECT_EQ(HelpAddress(), L"https://reports.test/dux-help/");

    std::vector<std::wstring> opened;
    // The opener collects the addresses in a local vector instead of opening them. It holds a
    // reference to that vector, so it has to be replaced before the test returns, which the empty
    // opener below does.
    SetAddressOpener([&](const std::wstring& address) { opened.push_back(address); });
    UsageReportInfo cancelled;
    cancelled.res = 3;
    cancelled.page = eLocation;
    OpenUsageReport(cancelled);
    OpenUsageReport(cancelled);
    SetAddressOpener({});
    // Stops here if a report is absent, as the lines below index both entries.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], opened[1]); // the same machine, the same id
    // Values that were not set still have their keys: the size is 0 and the version is empty. The
    // page is 0 because eLocation is the first id.
    EXPECT_NE(opened[0].find(L"&page=0&res=3&insize=0&version=&id="), std::wstring::npos);
    // The id comes last. The length of the address, less the position of "id=" and its three
    // characters, leaves the number of digits, which must be 8.
    EXPECT_EQ(opened[0].size() - opened[0].rfind(L"id=") - 3, 8u);
}

TEST(UsageReport, IdScramblesTheSerial)
{
    // x = s ^ k; x ^= x >> 16; id = (x << 16) ^ x
    EXPECT_EQ(ScrambleVolumeSerial(0, 0), 0u);
    // With key 0, x starts as 0x12345678. Folding in the upper half, 0x5678 ^ 0x1234 = 0x444c,
    // gives 0x1234444c. Shifted left by 16 bits that is 0x444c0000, and the final xor yields
    // 0x5678444c.
    EXPECT_EQ(ScrambleVolumeSerial(0x12345678, 0), 0x5678444cu);
    // Every step of the formula can be undone, so under one key two different serials cannot share
    // an id.
    EXPECT_NE(ScrambleVolumeSerial(1, 0x5a17c3e9), ScrambleVolumeSerial(2, 0x5a17c3e9));
}

} // namespace
