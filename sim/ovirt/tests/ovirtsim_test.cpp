// Where the simulated engine keeps the disks' files: a folder of its own in
// the temporary folder ($TMPDIR, else /tmp), removed with the engine.
#include "ovirtsim/ovirtsim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// TMPDIR set (or unset) for one case, the former value back after it.
class TmpDir {
public:
    explicit TmpDir(const std::optional<std::string>& value)
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        if (value)
            setenv("TMPDIR", value->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    ~TmpDir()
    {
        if (m_old)
            setenv("TMPDIR", m_old->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> m_old;
};

TEST(OvirtSimFolder, TheDisksLieInTheTemporaryFolder)
{
    const fs::path own = fs::temp_directory_path() / ("ovirtsim-test-" + std::to_string(getpid()));
    fs::create_directories(own);
    const struct {
        std::optional<std::string> tmpdir;
        fs::path parent;
    } cases[] = {
        {own.string(), own},
        {std::nullopt, "/tmp"},
        {(own / "missing").string(), "/tmp"}, // no such folder: the system's
    };
    for (const auto& c : cases) {
        const std::string label = c.tmpdir.value_or("(unset)");
        fs::path folder;
        {
            TmpDir tmp(c.tmpdir);
            ovirtsim::OvirtSim engine;
            folder = fs::path(engine.diskFile("d-1")).parent_path();
            EXPECT_EQ(folder, fs::path(engine.diskFolder())) << label;
            EXPECT_EQ(folder.parent_path(), c.parent) << label;
            EXPECT_EQ(folder.filename().string().rfind("ovirtsim.", 0), 0u) << label;
            EXPECT_TRUE(fs::is_directory(folder)) << label;
        }
        EXPECT_FALSE(fs::exists(folder)) << label;
    }
    fs::remove_all(own);
}

} // namespace
