// Detection from the drivers' registry maps and the PCI cards' devices, the
// export to numbered channel sections, the program's automatic mode, and
// kvxwin opening channels from sections the editor wrote.
#include "ConfigFile.h"
#include "support.h"

#include <canbus/bus.h>
#include "kvxwin.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace conftest;

namespace
{

// Registry key names match without regard to case, so "System" here and "SYSTEM" below lead to the
// same key.
const char* const kXtKey = "System\\CurrentControlSet\\Services\\kvxxts\\devnum";
const char* const kCardKey = "SYSTEM\\CurrentControlSet\\Services\\kvxcard\\Parameters";
// Path of the program to run, set by main. It goes unquoted at the head of a shell command, so it
// must not contain blanks.
std::string g_program;

// name -> keys of every system section, in order.
std::vector<std::pair<std::string, std::vector<ConfigSection::Entry>>> systemOf(ConfigFile& config)
{
    std::vector<std::pair<std::string, std::vector<ConfigSection::Entry>>> out;
    for (auto it = config.getSystem().begin(); it != config.getSystem().end(); ++it) {
        // Iteration hands out copies. The entry is held in a local so that begin() and end() below
        // refer to the same section.
        const auto entry = *it;
        out.emplace_back(entry.first, std::vector<ConfigSection::Entry>(entry.second.begin(), entry.second.end()));
    }
    return out;
}

// Registry entries outlive the test that wrote them, so tests that depend on what is detected
// start with this call. PCI cards need no such step: they vanish with their PciCard object.
void clearMaps()
{
    removeKey("SYSTEM\\CurrentControlSet\\Services\\kvxusb\\devnum");
    removeKey(kXtKey);
    removeKey(kCardKey);
}

// status is the exit code, or -1 if the command did not end by a normal exit; out is standard
// output alone.
struct ProgramRun {
    int status;
    std::string out;
};

// Each argument is put in single quotes, so blanks in it survive, but it must not hold a single
// quote itself.
ProgramRun runProgram(const std::vector<std::string>& args)
{
    std::string command = g_program;
    for (const std::string& a : args)
        command += " '" + a + "'";
    // Error output is thrown away, so a failing run can be checked for an empty out.
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

} // namespace

TEST(Detection, UsbAdaptersFromTheDriversMap)
{
    clearMaps();
    {
        // x.ini serves only as a path. A new ConfigFile for each state of the map makes detection
        // start from nothing.
        ConfigFile config(folder() + "/files/x.ini");
        EXPECT_TRUE(systemOf(config).empty()) << "no key, no section";
    }
    writeUsbMap({});
    {
        ConfigFile config(folder() + "/files/x.ini");
        EXPECT_TRUE(systemOf(config).empty()) << "only the bookkeeping value";
    }
    // The leading zeros of the second serial must survive, which they would not if it were read as
    // the number 42.
    writeUsbMap({"1234567", "0000042"});
    {
        ConfigFile config(folder() + "/files/x.ini");
        const auto found = systemOf(config);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].first, "KVX-USB [Serial #1234567]");
        EXPECT_EQ(found[1].first, "KVX-USB [Serial #0000042]");
        EXPECT_EQ(config.getSystem()["KVX-USB [Serial #0000042]"].get("SerialNumber"), "0000042");
        EXPECT_FALSE(config.isSaved());
    }
    // The bookkeeping value is known by its name, not by its place.
    writeUsbMap({"1234567"}, false);
    {
        ConfigFile config(folder() + "/files/x.ini");
        const auto found = systemOf(config);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].first, "KVX-USB [Serial #1234567]");
    }
    clearMaps();
}

TEST(Detection, PciChannelsXtAndCardInDetectionOrder)
{
    clearMaps();
    // Only "0x300" may lead to sections: the value "first" must not appear among the expected
    // names. The one address gives four channels.
    writeKey(kXtKey, {"first", "0x300"});
    // The key without any values is enough for the two KVX-CARD channels.
    writeKey(kCardKey, {});
    // Only the listed channels are present: board 0 has 0 and 2 but no 1, and the gap in the board
    // numbers up to 4 must not end the search. The cards have to live until detection is done.
    PciCard card0(0, 3, 7, {0, 2});
    PciCard card4(4, 1, 2, {3});
    PciCard card5(5, 9, 9, {0}); // a sixth card is not looked for
    ConfigFile config(folder() + "/files/x.ini");
    std::vector<std::string> names;
    for (const auto& s : systemOf(config))
        names.push_back(s.first);
    // PCI comes first, by board and then channel, followed by XT and CARD. The names are compared
    // as a list, so the order counts too.
    const std::vector<std::string> expected = {
        "KVX-PCI [Board #0, Channel 0]",
        "KVX-PCI [Board #0, Channel 2]",
        "KVX-PCI [Board #4, Channel 3]",
        "KVX-XT1000 [Base: 0x300, Channel: 0]",
        "KVX-XT1000 [Base: 0x300, Channel: 1]",
        "KVX-XT1000 [Base: 0x300, Channel: 2]",
        "KVX-XT1000 [Base: 0x300, Channel: 3]",
        "KVX-CARD [Channel 0]",
        "KVX-CARD [Channel 1]",
    };
    EXPECT_EQ(names, expected);
    ConfigSection& pci = config.getSystem()["KVX-PCI [Board #0, Channel 2]"];
    EXPECT_EQ(pci.get("BusNr"), "3");
    EXPECT_EQ(pci.get("SlotNr"), "7");
    EXPECT_EQ(pci.get("ChannelNr"), "2");
    ConfigSection& xt = config.getSystem()["KVX-XT1000 [Base: 0x300, Channel: 1]"];
    EXPECT_EQ(xt.get("BaseAddress"), "0x300");
    EXPECT_EQ(xt.get("IrqNr"), "0");
    EXPECT_EQ(config.getSystem()["KVX-CARD [Channel 1]"].get("PortNr"), "0");

    config.parseFileSystem();
    EXPECT_EQ(systemOf(config).size(), expected.size()) << "detecting again adds nothing twice";
    clearMaps();
}

TEST(Detection, ExportNumbersTheChannels)
{
    clearMaps();
    writeUsbMap({"1234567"});
    PciCard card(0, 3, 7, {0, 1});
    const std::string file = folder() + "/files/export.ini";
    // The old section must be gone after the export, which replaces the content and does not merge
    // with it.
    writeFile(file, "[OLD]\nk=v\n");
    ConfigFile config(file);
    ASSERT_TRUE(config.saveSystemToFile());
    EXPECT_TRUE(config.isSaved());
    // Numbers follow the order of detection: the USB adapter becomes CHAN00 and the two PCI
    // channels CHAN01 and CHAN02. The details in square brackets are left out of InterfaceType and
    // of the comment.
    EXPECT_EQ(maskTimes(readFile(file)),
              "; KVX-USB <time> \n[CHAN00]\nSerialNumber=1234567\nInterfaceType=KVX-USB\n\n"
              "; KVX-PCI <time> \n[CHAN01]\nBusNr=3\nSlotNr=7\nChannelNr=0\nInterfaceType=KVX-PCI\n\n"
              "; KVX-PCI <time> \n[CHAN02]\nBusNr=3\nSlotNr=7\nChannelNr=1\nInterfaceType=KVX-PCI\n\n");

    // The folder does not exist, so the export must report false and leave the flag unset.
    ConfigFile cannot(folder() + "/files/missing/export.ini");
    EXPECT_FALSE(cannot.saveSystemToFile());
    EXPECT_FALSE(cannot.isSaved());
    clearMaps();
}

TEST(Program, AutomaticExport)
{
    clearMaps();
    const std::string file = folder() + "/files/auto.ini";
    {
        // With nothing detected the export still succeeds and writes just the creation line.
        ProgramRun r = runProgram({"-a", file});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "System config has been written to: " + file + "\n");
        EXPECT_EQ(maskTimes(readFile(file)), "; Created by KVX-Conf Editor v1.1 on  <time> \n");
    }
    writeUsbMap({"7654321"});
    // The program runs as a separate process and asks this card, so the object must outlive the
    // run below.
    PciCard card(1, 2, 5, {1});
    {
        // An input file beside the option is ignored.
        ProgramRun r = runProgram({"--auto", file, folder() + "/files/ignored.ini"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "System config has been written to: " + file + "\n");
        EXPECT_EQ(maskTimes(readFile(file)),
                  "; KVX-USB <time> \n[CHAN00]\nSerialNumber=7654321\nInterfaceType=KVX-USB\n\n"
                  "; KVX-PCI <time> \n[CHAN01]\nBusNr=2\nSlotNr=5\nChannelNr=1\nInterfaceType=KVX-PCI\n\n");
    }
    {
        // A failed export must give exit code 1 and must not print the success message.
        ProgramRun r = runProgram({"-a", folder() + "/files/missing/auto.ini"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
    }
    clearMaps();
}

// A read-only file is refused, as the window refuses it: left as it was, exit 1
// (also for root, to whom the read-only mark applies as to everyone).
TEST(Program, AutomaticExportLeavesAReadOnlyFile)
{
    clearMaps();
    const std::string file = folder() + "/files/readonly.ini";
    const std::string old = "[CHAN00]\nInterfaceType=VIRTUAL\n\n";
    writeFile(file, old);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    ProgramRun r = runProgram({"-a", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(file), old);
    struct stat st { };
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mode is checked as well, because a file replaced by one with the same text could still
    // have lost its read-only mark.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    chmod(file.c_str(), 0644);
}

// kvxwin finds the file the editor wrote along its search path and opens
// channels from its sections.
TEST(Library, OpensChannelsFromSectionsTheEditorWrote)
{
    canbus::Bus bus;
    // The bus has to run before the sections are written, since the port stored as IpPort is asked
    // from it.
    ASSERT_TRUE(bus.start());
    const std::string file = folder() + "/system/kvxconf.ini";
    ConfigFile config(file);
    config.addSectionEntry(ConfigFile::CURRENT_CONFIG, "CHAN00", "InterfaceType", "VIRTUAL");
    config.addSectionEntry(ConfigFile::CURRENT_CONFIG, "CHAN01", "InterfaceType", "SKORNET");
    config.addSectionEntry(ConfigFile::CURRENT_CONFIG, "CHAN01", "IpAddress", "127.0.0.1");
    config.addSectionEntry(ConfigFile::CURRENT_CONFIG, "CHAN01", "IpPort", std::to_string(bus.port()));
    // The comment spans two lines, so the library also has to get past several comment lines ahead
    // of a header.
    config.addSectionEntry(ConfigFile::CURRENT_CONFIG, "CHAN01", "Comment", "gateway\non the bus");
    ScriptedPrompter prompts;
    prompts.answers = {wxYES};
    ASSERT_EQ(config.saveConfig(), ConfigFile::SaveResult::Saved);

    // The second name is in lower case while the file holds "CHAN01", so the library must match
    // names without regard to case.
    for (const char* section : {"CHAN00", "chan01"}) {
        SCOPED_TRACE(section);
        ASSERT_NE(KVX_InitLibrary(static_cast<int>(getpid())), 0);
        const int h = KVX_OpenChannel(section);
        // Zero is a valid handle, so only negative values count as failure.
        EXPECT_GE(h, 0);
        if (h >= 0) {
            EXPECT_EQ(KVX_CloseChannel(h), 0);
        }
    }
    // The file lies on the search path, where a later lookup would find it.
    std::remove(file.c_str());
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest has already removed its own options, so the first argument left is the program's
    // path.
    if (argc > 1)
        g_program = argv[1];
    folder();
    wxInitializer toolkit;
    const int result = RUN_ALL_TESTS();
    removeFolder();
    return result;
}
