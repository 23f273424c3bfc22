// The attach step of VHD and VHDX images through the virtual disk service:
// the stand-in of this system (which cannot attach), a service that attaches,
// one that refuses, and a missing or incomplete library.
#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VhdFile.h"
#include "dux/formats/VhdxFile.h"
#include "dux/formats/VirtDiskWrapper.h"

using namespace disk_test;

namespace {

// Names the library the wrapper is to load for one scope. The name is set through a static call,
// so it outlives a test unless the destructor resets it, which also happens when a failed ASSERT
// returns early. It restores the default and not the previous name, so two of these must not be
// nested.
struct ServiceLibrary {
    explicit ServiceLibrary(const char* name) { VirtDisk_Wrapper::SetLibraryName(name); }
    ~ServiceLibrary() { VirtDisk_Wrapper::SetLibraryName("virtdisk.dll"); }
};

// Leaves a flushed image of 2048 sectors (1 MiB) open in the disk. EXPECT is used because ASSERT
// cannot return from a function with a result; callers therefore check the pointer themselves. It
// is null when the image is no MicrosoftFile, and they never delete it.
MicrosoftFile* MakeOutput(LocalDisk& disk, const TempDir& dir, const char* name, ImageFileType type)
{
    std::wstring path = dir.WPath(name);
    EXPECT_EQ(disk.CreateOutputImage(path, 2048, type, nullptr).Code(), 0);
    EXPECT_EQ(disk.Flush().Code(), 0);
    return dynamic_cast<MicrosoftFile*>(disk.GetImage());
}

TEST(EndpointAttach, ThisSystemCannotAttach)
{
    LogCapture log;
    UsePhraseIds();
    TempDir dir;
    // The third value is the class named in the log: a VHD reports its mount as CVHDExtent, not as
    // CVHDFile.
    for (auto [name, type, cls] : {std::tuple{"a.vhd", IMAGE_TYPE_VHD_FIXED, "CVHDExtent"},
                                   std::tuple{"b.vhdx", IMAGE_TYPE_VHDX_DYNAMIC, "CVHDXFile"}}) {
        LocalDisk disk(nullptr);
        MicrosoftFile* image = MakeOutput(disk, dir, name, type);
        ASSERT_NE(image, nullptr);
        ASSERT_TRUE(image->IsOpen());
        const dux::Error failure = disk.ActivateMode();
        EXPECT_EQ(failure.Code(), ImageStatus::AttachFailed) << name;
        EXPECT_FALSE(image->IsOpen());
        // The caller gets AttachFailed with the path and the system's text; the number 50 appears
        // only in the log.
        EXPECT_EQ(failure.Reason(),
                  L"the boot repair could not attach " + dir.WPath(name) + L": Operation not supported");
        EXPECT_TRUE(log.Contains(std::string("ERROR: ") + cls + "::Mount: AttachVirtualDisk is fail - 50"));
        EXPECT_TRUE(log.Contains(std::string("ERROR: ") + cls + "::Mount: Operation not supported"));
        EXPECT_TRUE(fs::exists(dir.Path(name))); // the file itself is untouched
    }
    // One capture spans both passes, so each of these lines comes from a different pass.
    EXPECT_TRUE(log.Contains("INFO: CVHDExtent::Mount: file name - "));
    EXPECT_TRUE(log.Contains("INFO: CVHDXFile::Mount: sFilename - "));
    SetPhraseResolver(nullptr);
}

TEST(EndpointAttach, AttachedDiskGoesToTheBootRepair)
{
    // Declared before the disk and so destroyed after it: the default name returns only once the
    // endpoint is gone.
    ServiceLibrary fake("endpoint_virtdisk_fake");
    TempDir dir;
    std::wstring repaired;
    // The hook holds a reference to a local of this test, so the hooks must be cleared before the
    // test ends.
    SetBootRepairHooks({nullptr, [&](const std::wstring& path) {
                            repaired = path;
                            return 0;
                        }});
    LocalDisk disk(nullptr);
    MicrosoftFile* image = MakeOutput(disk, dir, "sys.vhdx", IMAGE_TYPE_VHDX_FIXED);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(disk.ActivateMode().Code(), 0);
    EXPECT_EQ(repaired, L"\\\\.\\PhysicalDrive7");
    EXPECT_FALSE(image->IsOpen()); // it holds only the attachment now

    // Mount directly, on a VHD.
    CVHDFile vhd(1);
    ASSERT_EQ(vhd.Create(dir.WPath("d.vhd").c_str(), 2048, IMAGE_TYPE_VHD_DYNAMIC, nullptr, nullptr).Code(), 0);
    ASSERT_EQ(vhd.Flush().Code(), 0);
    std::wstring physical;
    EXPECT_EQ(vhd.Mount(physical), 0);
    EXPECT_EQ(physical, L"\\\\.\\PhysicalDrive7");
    SetBootRepairHooks({});
}

TEST(EndpointAttach, RefusedOpenClosesTheImage)
{
    ServiceLibrary fake("endpoint_virtdisk_fake");
    LogCapture log;
    TempDir dir;
    CVHDXFile vhdx(true);
    // The library is the same one that attaches the images of the test above, so the refusal is
    // not chosen by its name: treat this file's name and type as part of the setup.
    ASSERT_EQ(vhdx.Create(dir.WPath("refuse.vhdx").c_str(), 2048, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr).Code(), 0);
    ASSERT_EQ(vhdx.Flush().Code(), 0);
    std::wstring physical;
    EXPECT_EQ(vhdx.Mount(physical), ImageStatus::AttachFailed);
    EXPECT_FALSE(vhdx.IsOpen());
    EXPECT_TRUE(physical.empty());
    EXPECT_TRUE(log.Contains("ERROR: CVHDXFile::Mount: OpenVirtualDisk is fail - 5"));
    wchar_t text[256];
    ASSERT_TRUE(vhdx.GetLastErrorText(text, 256));
    EXPECT_EQ(std::wstring(text), L"Permission denied");
}

TEST(EndpointAttach, MissingServiceLeavesTheImageOpen)
{
    UsePhraseIds();
    TempDir dir;
    struct Case {
        const char* library;
        const char* line;
    } cases[] = {
        {"no_such_virtdisk", "ERROR: VirtDisk_Wrapper::Init: LoadLibrary - can't load virtdisk.dll error: 126 "},
        {"endpoint_virtdisk_partial",
         "ERROR: VirtDisk_Wrapper::Init: m_VirtDisk_GetVirtualDiskOperationProgress - can't load : 127 "},
    };
    // Both cases return the same status, and only the log tells them apart: 126 for a library not
    // found, 127 for a function missing from it. The capture is made anew in each pass, so the
    // first case cannot satisfy the second.
    for (const Case& c : cases) {
        LogCapture log;
        ServiceLibrary lib(c.library);
        CVHDFile vhd(1);
        ASSERT_EQ(
            vhd.Create(dir.WPath(std::string(c.library) + ".vhd").c_str(), 2048, IMAGE_TYPE_VHD_FIXED, nullptr, nullptr)
                .Code(),
            0);
        std::wstring physical;
        EXPECT_EQ(vhd.Mount(physical), ImageStatus::NotSupported) << c.library;
        // The library is checked before the image is closed, unlike a refused open, which comes
        // after the closing.
        EXPECT_TRUE(vhd.IsOpen());
        EXPECT_EQ(LastError(vhd), L"IDS_IMAGE_CONVERTER_ERROR_SUPPORT");
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        EXPECT_TRUE(log.Contains("ERROR: CVHDExtent::Mount: Current virtual disk not supported."));
    }
    SetPhraseResolver(nullptr);
}

} // namespace
