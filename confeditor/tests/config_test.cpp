// kvxconf.ini read and written: the reader's rules, golden round trips, a
// second reader of our output, the saved flag and the file replaced whole.
#include "ConfigFile.h"
#include "support.h"

#include <gtest/gtest.h>
#include <w32/testing.h>
#include <wx/init.h>
#include <wx/msgdlg.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace conftest;

namespace
{

std::string path(const std::string& name) { return folder() + "/files/" + name; }

// The file text read and written back.
std::string roundTrip(const std::string& text)
{
    writeFile(path("in.ini"), text);
    ConfigFile config(path("in.ini"));
    config.readConfig();
    return config.formatCurrent();
}

// Gives what the shell command writes to standard output. The exit status is dropped, so a failing
// command shows up only as missing or different text.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// One round trip: the file text in must come back from formatCurrent() as out, byte for byte. The
// name labels a failing row.
struct Golden {
    const char* name;
    const char* in;
    const char* out;
};

// Each written section ends with an empty line, even one without keys, so the expected texts carry
// it. In the "two =" row, "a=b=c" keeps "b", "d=" is dropped and "e==f" keeps an empty value. In
// the "reserved keys" row, SectionName=T takes along what was read so far, and the later k2 lands
// in a new section S.
const Golden kGolden[] = {
    {"comment, header and keys", "; first\n[CHAN00]\nInterfaceType=KVX-USB\nSerialNumber=1234\n",
     "; first\n[CHAN00]\nInterfaceType=KVX-USB\nSerialNumber=1234\n\n"},
    {"CR LF line ends", "; first\r\n[CHAN00]\r\nInterfaceType=KVX-USB\r\n\r\nSerialNumber=1234\r\n",
     "; first\n[CHAN00]\nInterfaceType=KVX-USB\nSerialNumber=1234\n\n"},
    {"merged in any case, later values win", "[CHAN00]\nA=1\nB=2\n[chan00]\nA=3\n", "[CHAN00]\nA=3\nB=2\n\n"},
    {"blanks around = kept", "[C]\nkey = value \n", "[C]\nkey = value \n\n"},
    {"two = keep the middle, a trailing = is no key", "[C]\na=b=c\nd=\ne==f\n=g\n", "[C]\na=b\ne=\n=g\n\n"},
    {"a blank after ] is no header; nested brackets go", "[X] \n[a[b]]\nk=v\n", "[ab]\nk=v\n\n"},
    {"indented comment is no comment", "[C]\n ; note\nk=v\n", "[C]\nk=v\n\n"},
    {"comment between keys belongs to the next section, after the last is lost",
     "[CHAN00]\na=1\n; for one\nb=2\n[CHAN01]\nc=3\n; lost\n", "[CHAN00]\na=1\nb=2\n\n; for one\n[CHAN01]\nc=3\n\n"},
    {"empty comment line inside a comment is dropped", "; one\n;\n;  two  \n[C]\n", "; one\n; two\n[C]\n\n"},
    {"sections in name order without case", "[b]\n[A]\n[C]\n", "[A]\n\n[b]\n\n[C]\n\n"},
    {"reserved keys: comment held, Comment replaces, SectionName renames",
     "; old\n[S]\ncomment=held\nComment=new\nk=1\nSectionName=T\nk2=2\n", "[S]\nk2=2\n\n; new\n[T]\nk=1\n\n"},
    {"empty header swallows its keys; text before the first header is ignored", "junk=1\n[]\nk=v\n", "[]\n\n"},
    {"a section name loses the blanks at its ends, as the library reads it", "[ spaced ]\nk=v\n[\tChan01 ]\nk=w\n",
     "[Chan01]\nk=w\n\n[spaced]\nk=v\n\n"},
    {"blanks inside a name stay", "[two  words]\nk=v\n", "[two  words]\nk=v\n\n"},
};

} // namespace

TEST(ConfigFileRead, GoldenRoundTrips)
{
    for (const Golden& g : kGolden) {
        // Names the failing row; EXPECT_EQ lets the remaining rows run after a failure.
        SCOPED_TRACE(g.name);
        EXPECT_EQ(roundTrip(g.in), g.out);
    }
}

TEST(ConfigFileRead, NamesMatchWithoutCaseAndKeepTheirFirstSpelling)
{
    writeFile(path("case.ini"), "[CHAN00]\nInterfaceType=VIRTUAL\n[chan00]\nX=1\n");
    ConfigFile config(path("case.ini"));
    config.readConfig();
    // The second header differs only in case, so its keys join the first section.
    EXPECT_EQ(config.getCurrent().size(), 1u);
    EXPECT_TRUE(config.hasSection(ConfigFile::CURRENT_CONFIG, "Chan00"));
    EXPECT_EQ(ConfigFile::getHash(config.getCurrent(), "chan00"), "CHAN00");
    EXPECT_FALSE(config.addSection(ConfigFile::CURRENT_CONFIG, "cHaN00"));
    // An unknown configuration number must be refused with false, just as a duplicate name is.
    EXPECT_FALSE(config.addSection(7, "other"));
    EXPECT_FALSE(config.isSaved()) << "loading sections counts as a change";
    // Iteration hands out copies; writers go through operator[].
    auto it = config.getCurrent().begin();
    ConfigSection copy = (*it).second;
    copy["X"] = "changed";
    EXPECT_EQ(config.getCurrent()["CHAN00"].get("X"), "1");
}

TEST(ConfigFileWrite, EmptyConfigurationWritesTheCreationLine)
{
    ConfigFile config(path("empty.ini"));
    // The text holds the current time, so it is masked to keep the comparison independent of the
    // clock.
    EXPECT_EQ(maskTimes(config.formatCurrent()), "; Created by KVX-Conf Editor v1.1 on  <time> \n");
    EXPECT_EQ(maskTimes(ConfigFile::getTimeString("KVX-USB")), "KVX-USB <time> \n");
    // Two null pointers must be accepted, and they give -1 and not 0.
    EXPECT_EQ(ConfigFile::listcompare(nullptr, nullptr), -1);
}

// Checks the output with a reader that shares no code with ConfigFile, so a mistake made alike in
// our reading and writing would still show.
TEST(ConfigFileWrite, SecondReaderReadsOurOutputTheSame)
{
    if (w32::testing::findProgram("crudini").empty())
        GTEST_SKIP() << "crudini is not installed (package crudini)";
    ConfigFile config(path("crudini.ini"));
    // CHAN01 goes in before CHAN00, so the listing below shows that sections are written in name
    // order. No addSection() is needed first: adding an entry creates its section.
    config.addSectionEntry(ConfigFile::CURRENT_CONFIG, "CHAN01", "InterfaceType", "KVX-PCI");
    config.addSectionEntry(ConfigFile::CURRENT_CONFIG, "CHAN01", "BusNr", "3");
    config.addSectionEntry(ConfigFile::CURRENT_CONFIG, "CHAN01", "Comment", "two\nlines");
    config.addSectionEntry(ConfigFile::CURRENT_CONFIG, "CHAN00", "InterfaceType", "SKORNET");
    config.addSectionEntry(ConfigFile::CURRENT_CONFIG, "CHAN00", "IpAddress", "127.0.0.1");
    // Has to exist before saveConfig(), which asks before it overwrites; the scripted Yes keeps a
    // real dialog from opening.
    ScriptedPrompter prompts;
    prompts.answers = {wxYES};
    ASSERT_EQ(config.saveConfig(), ConfigFile::SaveResult::Saved);
    const std::string file = path("crudini.ini");
    EXPECT_EQ(run("crudini --get " + file), "CHAN00\nCHAN01\n");
    for (auto it = config.getCurrent().begin(); it != config.getCurrent().end(); ++it) {
        const auto entry = *it;
        for (const auto& [key, value] : entry.second) {
            // These two are written as the "; " lines and as the header, so the second reader
            // finds no such keys.
            if (key == "Comment" || key == "SectionName")
                continue;
            SCOPED_TRACE(entry.first + "." + key);
            EXPECT_EQ(run("crudini --get " + file + " " + entry.first + " " + key), value + "\n");
        }
    }
    // Asked for a section alone, crudini lists its keys. The two comment lines must not turn up
    // among them, and the keys keep the order in which they were added.
    EXPECT_EQ(run("crudini --get " + file + " CHAN01"), "InterfaceType\nBusNr\n");
}

TEST(ConfigFileWrite, SaveAsksAndSetsTheFlagOnlyWhenWritten)
{
    const std::string file = path("save.ini");
    writeFile(file, "[OLD]\nk=v\n");
    ConfigFile config(file);
    config.readConfig();
    ScriptedPrompter prompts;

    // After a No the result is Declined, the flag stays false and the file keeps its old bytes.
    prompts.answers = {wxNO};
    EXPECT_EQ(config.saveConfig(), ConfigFile::SaveResult::Declined);
    // Stops the test here if nothing was asked, since the next lines read the first question.
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text,
              "The loaded configuration in\n" + file + "\nwill be overwritten!\n\nReally continue?");
    EXPECT_EQ(prompts.asked[0].caption, "Save Config");
    // No must be the preset button, so that a stray Enter does not overwrite the file.
    EXPECT_TRUE(prompts.asked[0].style & wxNO_DEFAULT);
    EXPECT_FALSE(config.isSaved());
    EXPECT_EQ(readFile(file), "[OLD]\nk=v\n");

    prompts.answers = {wxYES};
    EXPECT_EQ(config.saveConfig(), ConfigFile::SaveResult::Saved);
    EXPECT_TRUE(config.isSaved());
    // The empty line after the section was not in the old file, which proves that it was
    // rewritten.
    EXPECT_EQ(readFile(file), "[OLD]\nk=v\n\n");

    ConfigFile nowhere(folder() + "/no/such/folder/kvxconf.ini");
    nowhere.addSection(ConfigFile::CURRENT_CONFIG, "A");
    // The answer is Yes, so the result must be Failed because of the missing folder and not
    // Declined.
    prompts.answers = {wxYES};
    EXPECT_EQ(nowhere.saveConfig(), ConfigFile::SaveResult::Failed);
    EXPECT_FALSE(nowhere.isSaved());
}

// A write that fails half way (here: the file size limit) leaves the old file
// as it was and no temporary file beside it.
TEST(ConfigFileWrite, FailedWriteLeavesTheOldFileWhole)
{
    const std::string dir = folder() + "/files/limit";
    // A folder of its own lets the listing at the end show any leftover temporary file.
    mkdir(dir.c_str(), 0700);
    const std::string file = dir + "/kvxconf.ini";
    const std::string old = "[CHAN00]\nInterfaceType=VIRTUAL\n\n";
    writeFile(file, old);

    ConfigFile config(file);
    // The value alone has 65536 bytes against the limit of 4096 set below, so the write breaks off
    // part way.
    config.addSectionEntry(ConfigFile::CURRENT_CONFIG, "CHAN00", "Padding", std::string(64 * 1024, 'x'));

    // By default this signal ends the process; when it is ignored, the write that passes the limit
    // fails with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ScriptedPrompter prompts;
    prompts.answers = {wxYES};
    const auto result = config.saveConfig();
    // The limit is restored before the first check, so neither the checks nor later tests run
    // under it.
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(result, ConfigFile::SaveResult::Failed);
    EXPECT_FALSE(config.isSaved());
    EXPECT_EQ(readFile(file), old);
    EXPECT_EQ(run("ls " + dir), "kvxconf.ini\n");
}

TEST(ConfigFileLookup, FoundOnceAlongTheSearchPath)
{
    const std::string ini = folder() + "/system/kvxconf.ini";
    // An empty file is enough, as the lookup goes by the file being there and not by its content.
    writeFile(ini, "");
    EXPECT_EQ(get_kvx_conf_ini_pathA(), ini);
    std::remove(ini.c_str());
    EXPECT_EQ(get_kvx_conf_ini_pathA(), ini) << "kept for the life of the process";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Sets up the folder before the toolkit starts and any test runs.
    folder();
    // Keeps the toolkit initialized until main returns, so it covers all tests.
    wxInitializer toolkit;
    const int result = RUN_ALL_TESTS();
    removeFolder();
    return result;
}
