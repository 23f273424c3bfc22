// CVHDFile: opening with the footer fallback, creation, and forwarding to the body.
#include "dux/formats/DiskFile.h"
#include "dux/formats/Helpers.h"
#include "dux/texts/Logger.h"
#include "dux/formats/PathNames.h"
#include "dux/texts/TextCodec.h"
#include "dux/formats/VhdFile.h"

#include "dux/formats/ImageFormats.h"

#include <cerrno>
#include <cstring>
#include <cwctype>

using dux_formats::DiskFile;

// A readOnly of 0 makes ParseFile ask for a writable open; any other value opens for reading only.
// NewFile does not consult it.
CVHDFile::CVHDFile(int readOnly) : m_readOnly(readOnly) { }

CVHDFile::~CVHDFile() = default;

// Has to run while the failed body is still attached, since the text lives in the body. Without a
// body the text already set here stays.
void CVHDFile::CopyBodyError()
{
    if (m_body)
        m_errorText = m_body->GetErrorText();
}

bool CVHDFile::IsOpen() { return m_body && m_body->IsOpen(); }

// Opens the file, finds the footer in force, lets its disk type pick the body, has the body parse
// its own structures and then reads the first sectors as a trial. The old body goes first, so a
// failed open leaves the object closed. m_path is set before the open, so Delete acts on this path
// even after a failure.
int32_t CVHDFile::ParseFile(const wchar_t* path)
{
    m_body.reset();
    m_created = false;
    m_path = path ? path : L"";
    std::string pathText = dux_formats::WideToUtf8(m_path);
    auto file = std::make_unique<DiskFile>();
    if (!file->OpenExisting(m_path, m_readOnly == 0)) {
        int code = file->LastError();
        report_error(LogLevel::Error, -1, "ERROR: CVHDFile::ParseFile: Error opening file %s - %ld. %s",
                     pathText.c_str(), long(code), format_error(code).c_str());
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN);
        // The reason follows the phrase (a device without a size, a folder).
        m_errorText += (m_errorText.empty() ? L"" : L" ") + m_path + L": " + file->LastErrorText();
        return code == ENOENT ? ImageStatus::FileExists : ImageStatus::OpenFailed;
    }
    VHD_FOOTER footer;
    if (dux::Error failure = CVHDExtent::FindFooter(*file, &footer)) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDFile::ParseFile: %s", dux::LogText(L"", failure).c_str());
        // Only a footer the format refuses gets the format phrase; other codes, such as a failed
        // read, are told as a file that could not be opened.
        SetError(failure.Code() == ImageStatus::InvalidFormat ? IDS_IMAGE_CONVERTER_ERROR_INVALID_FORMAT
                                                              : IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN);
        m_errorText += (m_errorText.empty() ? L"" : L" ") + failure.Reason();
        return failure.Code();
    }
    uint32_t type = footer.diskType;
    // The body takes over the file, so it must not be used here afterwards. The empty chain makes
    // this image the start of its parent chain.
    m_body = MakeVhdBody(type, std::move(file), m_path, {});
    if (!m_body) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDFile::ParseFile: Fail type disk - %ld", long(type));
        SetError(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        m_errorText += std::wstring(m_errorText.empty() ? L"" : L" ") + L"the footer of " + m_path +
                       L" states the disk type " + std::to_wstring(type) +
                       L", not 2 (fixed), 3 (dynamic) or 4 (differencing)";
        return ImageStatus::InvalidFormat;
    }
    if (int32_t status = m_body->Parse(footer)) {
        CopyBodyError();
        return status;
    }
    // A disk smaller than two sectors gives what it has.
    uint32_t first = uint32_t(std::min<uint64_t>(2, m_body->GetCapacityInSectors()));
    // With a capacity of 1 sector only 512 bytes are read below, and the rest of the buffer must
    // not keep bytes of an image opened before.
    std::memset(m_sectorBuffer, 0, sizeof m_sectorBuffer);
    bool zero = true;
    if (first > 0) {
        if (int32_t status = m_body->Read(m_sectorBuffer, 0, first, &zero)) {
            CopyBodyError();
            return status;
        }
    }
    return ImageStatus::Success;
}

int32_t CVHDFile::ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    // A body whose Parse failed stays attached but is not to be read.
    if (!m_body || !m_body->IsOpen())
        return ImageStatus::NotOpen;
    bool zero = true;
    int32_t status = m_body->Read(buffer, firstSector, count, &zero);
    if (status != ImageStatus::Success) {
        CopyBodyError();
    } else if (const uint64_t size = m_body->GetFooterData().currentSize;
               size % 512 != 0 && firstSector + count > size / 512) {
        // A disk whose size is not whole sectors: what its last sector holds
        // past that size (a fixed body's footer) is not the disk's.
        const uint64_t from = firstSector * 512 >= size ? 0 : size - firstSector * 512;
        // For a size of 1300 bytes, size / 512 is 2, so a read of sector 2 gets here: from is 1300
        // - 1024 = 276, and the last 236 bytes are cleared. A read starting at sector 3 begins
        // past the size, so from is 0 and the whole buffer is cleared.
        std::memset(static_cast<uint8_t*>(buffer) + from, 0, size_t(count) * 512 - size_t(from));
        // The body judged the bytes before the tail was cleared, so the answer has to be worked
        // out again.
        zero = IsZeroBuffer(buffer, size_t(count) * 512);
    }
    // Set after a failed read too, where it may still be true, so the status has to be looked at
    // first.
    if (allZero)
        *allZero = zero;
    return status;
}

int32_t CVHDFile::WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    return WriteBody(buffer, firstSector, count, allZero, nullptr);
}

int32_t CVHDFile::WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero, uint64_t* kept)
{
    *kept = 0;
    // Zeroed before any early return, so a write that was skipped or refused leaves nothing to
    // release.
    return WriteBody(buffer, firstSector, count, allZero, kept);
}

// The caller's buffer must stay unchanged until this returns for its mark; 0 marks a write that
// kept nothing.
void CVHDFile::ReleaseKept(uint64_t kept)
{
    if (m_body && kept != 0)
        m_body->ReleaseKept(kept);
}

int32_t CVHDFile::WriteBody(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero, uint64_t* kept)
{
    // Zeros are never handed to the body; this relies on sectors not yet written reading as zeros.
    // It therefore holds only for sectors that have no data, and it succeeds even without an open
    // body.
    if (allZero)
        return ImageStatus::Success;
    if (!m_body || !m_body->IsOpen())
        return ImageStatus::CreateFailed;
    int32_t status =
        kept ? m_body->WriteKept(buffer, firstSector, count, kept) : m_body->Write(buffer, firstSector, count);
    if (status != ImageStatus::Success)
        CopyBodyError();
    return status;
}

int CVHDFile::PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset)
{
    // Only an opened image: a created one's body is still being written.
    if (m_created || !m_body || !m_body->IsOpen())
        return -1;
    return m_body->PlainFileRange(firstSector, count, offset);
}

int32_t CVHDFile::WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
{
    // The reverse of PlainFileRange: only an image made by NewFile takes data straight from
    // another file.
    if (!m_created || !m_body || !m_body->IsOpen())
        return ImageStatus::NotSupported;
    int32_t status = m_body->WriteFromFile(fd, fileOffset, firstSector, count);
    // NotSupported says that this way is not available, not that a transfer failed, so the error
    // text is left alone.
    if (status != ImageStatus::Success && status != ImageStatus::NotSupported)
        CopyBodyError();
    return status;
}

uint64_t CVHDFile::GetCapacityInSectors() { return m_body ? m_body->GetCapacityInSectors() : 0; }
uint64_t CVHDFile::GetAllocatedSectors() { return m_body ? m_body->GetAllocatedSectors() : 0; }
ImageFileType CVHDFile::GetImageType() { return m_body ? m_body->GetImageType() : IMAGE_TYPE_UNKNOWN; }
// Without a body this gives the same 65536 that CVHDExtent gives by default.
uint32_t CVHDFile::GetBlockSize() { return m_body ? m_body->GetBlockSize() : 65536; }

uint64_t CVHDFile::ZeroRunSectors(uint64_t firstSector, uint64_t limit)
{
    auto* sparse = dynamic_cast<CVHDSparseExtent*>(m_body.get());
    // A differencing body is a sparse one too, so it must be ruled out by its own cast: a block it
    // lacks comes from the parent and need not be zeros.
    if (sparse == nullptr || dynamic_cast<CVHDDifferencingExtent*>(sparse) != nullptr || !sparse->IsOpen())
        return 0;
    // Blocks of 2 MiB give 4096 sectors per block. A block number beyond 32 bits counts as
    // allocated, which ends the run instead of letting the cast wrap to a low block.
    return UnheldBlockRun(
        firstSector, limit, sparse->GetCapacityInSectors(), sparse->GetBlockSize() / 512,
        [sparse](uint64_t block) { return block > 0xFFFFFFFFu || sparse->IsBlockAllocated(uint32_t(block)); });
}

int32_t CVHDFile::SynchronizeImage(void* buffer, uint64_t* startSector, uint64_t* sectorCount)
{
    if (!m_body || !m_body->IsOpen())
        return ImageStatus::NotSupported;
    // The body counts in 32 bits: a request for 0x100000000 sectors goes down as 0xFFFFFFFF. The
    // caller must go on from the count written back, which is set on failure too.
    uint32_t count = uint32_t(std::min<uint64_t>(*sectorCount, 0xFFFFFFFFu));
    int32_t status = m_body->Synchronization(buffer, startSector, &count);
    *sectorCount = count;
    if (status != ImageStatus::Success && status != ImageStatus::NotSupported)
        CopyBodyError();
    return status;
}

void CVHDFile::Delete()
{
    // Destroying the body ends its write thread and closes the file before the path is deleted.
    m_body.reset();
    if (!m_path.empty())
        dux_formats::DeletePath(m_path);
}

int32_t CVHDFile::FlushImage()
{
    if (!m_body)
        return ImageStatus::Success;
    // Writes may still be under way on the body's thread, and a failure there can first show up
    // here, so the status of the last flush matters.
    int32_t status = m_body->Flush();
    if (status != ImageStatus::Success)
        CopyBodyError();
    return status;
}

// The system's reason comes from the file the body owns, so this must be asked before the body is
// dropped. After a failed open there is no body and the stored text stands alone.
dux::Error CVHDFile::LastError(int32_t status)
{
    const dux::Error failure = IImageFile::LastError(status);
    const DiskFile* file = m_body ? m_body->File() : nullptr;
    return file ? dux_formats::WithSystemReason(failure, *file) : failure;
}

bool CVHDFile::GetLastErrorText(wchar_t* buffer, uint32_t capacity)
{
    return CopyErrorTextWhole(m_errorText, buffer, capacity);
}

int32_t CVHDFile::Mount(std::wstring& physicalPath)
{
    // The callback lets go of the body and its file; once it has run, IsOpen is false and reads
    // return NotOpen until an image is opened again.
    return MountVirtualDisk(
        "CVHDExtent", 2, m_path, [this] { m_body.reset(); }, m_attachment, physicalPath, m_errorText);
}

int32_t CVHDFile::NewFile(const wchar_t* path, uint64_t capacityInSectors, ImageFileType type,
                          ImageProgressCallback progress, CancelEventHandle cancelEvent)
{
    std::wstring name = path ? path : L"";
    std::wstring ext;
    // Checked before anything touches the disk, so a refused name leaves no file behind.
    if (!dux_formats::LowerExtension(name, &ext) || !IsFamilyExtension(ImageFamily::Vhd, ext)) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        m_errorText += (m_errorText.empty() ? L"" : L" ") + name + L" does not end in .vhd or .avhd";
        return ImageStatus::InvalidName;
    }
    auto file = std::make_unique<DiskFile>();
    if (!file->CreateNew(name)) {
        int code = file->LastError();
        if (code == EEXIST) {
            SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_EXISTS);
            return ImageStatus::FileExists;
        }
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_CREATE);
        m_errorText += L" " + name + L": " + file->LastErrorText();
        return ImageStatus::CreateFailed;
    }
    // Taken over only once the file was created, so a FileExists failure does not point Delete at
    // the file that was already there.
    m_path = name;
    m_body.reset();
    if (type == IMAGE_TYPE_VHD_FIXED)
        m_body = std::make_unique<CVHDFlatExtent>(std::move(file));
    else if (type == IMAGE_TYPE_VHD_DYNAMIC)
        m_body = std::make_unique<CVHDSparseExtent>(std::move(file));
    else {
        // The file exists by now and m_path names it, so Delete can remove it although there is no
        // body.
        SetError(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        m_errorText += (m_errorText.empty() ? L"" : L" ") + std::wstring(L"the image type ") +
                       std::to_wstring(int(type)) + L" of " + name + L" is not a VHD type";
        return ImageStatus::InvalidArgument;
    }
    if (int32_t status = m_body->New(capacityInSectors)) {
        CopyBodyError();
        return status;
    }
    // Set only after the body's New succeeded; from here PlainFileRange answers -1 and
    // WriteImageFromFile is open to use.
    m_created = true;
    return ImageStatus::Success;
}
