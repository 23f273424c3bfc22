// A stop signal at the moments of a local output's life where its files
// change names: the output is whole and said so, or absent and said so;
// nothing of it (a lone extent, its hidden folder) stays behind. The test
// program puts its own link and mkdir in front of the system's, which send
// the stop right after the call they were asked to stop at.
#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/tests/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using namespace disk_test;

namespace {

// Where the next stop goes: after the link whose target ends so, or after
// the mkdir of a hidden folder. Set in the child before the output is made.
const char* g_stopAfterLinkTo = nullptr;
bool g_stopAfterHiddenFolder = false;

bool EndsWith(const char* text, const char* end)
{
    const size_t n = std::strlen(text), m = std::strlen(end);
    return n >= m && std::strcmp(text + n - m, end) == 0;
}

} // namespace

extern "C" int link(const char* from, const char* to)
{
    const int result = int(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
    if (result == 0 && g_stopAfterLinkTo && EndsWith(to, g_stopAfterLinkTo))
        raise(SIGTERM);
    return result;
}

extern "C" int mkdir(const char* path, mode_t mode)
{
    const int result = int(syscall(SYS_mkdirat, AT_FDCWD, path, mode));
    if (result == 0 && g_stopAfterHiddenFolder && std::strstr(path, ".partial-"))
        raise(SIGTERM);
    return result;
}

namespace {

struct Stop {
    const char* name;
    const char* output;
    ImageFileType type;
    const char* afterLinkTo; // null: at the hidden folder's making
};

TEST(StopSignal, AnOutputStoppedWhileItsFilesAreNamedIsAbsentAndSaidSo)
{
    const Stop stops[] = {
        {"a flat VMDK after its extent took its name", "o.vmdk", IMAGE_TYPE_VMDK_PREALLOCATED, "/o-flat.vmdk"},
        {"a flat VMDK after its descriptor took its name", "o.vmdk", IMAGE_TYPE_VMDK_PREALLOCATED, "/o.vmdk"},
        {"a QCOW2 image after it took its name", "o.qcow2", IMAGE_TYPE_QCOW2_V3, "/o.qcow2"},
        {"a VHDX image at its hidden folder's making", "o.vhdx", IMAGE_TYPE_VHDX_DYNAMIC, nullptr},
    };
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.name);
        TempDir dir, side;
        const std::string errors = side.Path("stderr");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            g_stopAfterLinkTo = s.afterLinkTo;
            g_stopAfterHiddenFolder = s.afterLinkTo == nullptr;
            LocalDisk out(nullptr);
            std::wstring path = dir.WPath(s.output);
            if (out.CreateOutputImage(path, 8192, s.type, nullptr).Failed())
                _exit(2);
            std::vector<uint8_t> data(65536);
            FillPattern(data.data(), data.size(), 0, 5);
            if (out.Write(data.data(), 0, 128, false).Failed() || out.Flush().Failed())
                _exit(3);
            _exit(0); // not stopped
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.Path("")))
            left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.size() << " entries left, the first " << (left.empty() ? "" : left[0]);
        const std::vector<uint8_t> said = ReadAll(errors);
        const std::string text(said.begin(), said.end());
        EXPECT_NE(text.find("Stopped by a signal: the unfinished output " + dir.Path(s.output) +
                            " was not made; its partial file was removed."),
                  std::string::npos)
            << text;
    }
}

} // namespace
