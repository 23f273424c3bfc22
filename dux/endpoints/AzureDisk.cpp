/*
 * Reads an Azure managed disk over HTTP with WinINet, or writes a page blob through the storage
 * client library. CreateInputImage gets a URL from the converter and opens it in OpenAccessUrl;
 * Read then follows that response and moves within it when a sector elsewhere is asked for.
 * CreateOutputImage checks the address, finds the account's key and creates the blob; Write puts
 * sectors into its stream, and Flush must come last, as it adds the VHD footer and closes the
 * stream. m_isInput picks the side in the shared methods, and ToRepeat reopens either one.
 */
#include "dux/endpoints/AzureDisk.h"

#include "dux/converters/AzureConverter.h"
#include "dux/kit/ConverterKit.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/formats/VhdFile.h"

#include "azure_storage/storage.h"

#include <wininet.h>
#include <wmi/messages.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

using VMConverter::FromUtf8;
using VMConverter::ToUtf8;

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kRound = 1048576;

// The page blob named by the connection string, container and blob.
azure::storage::cloud_page_blob PageBlob(const std::string& connection, const std::wstring& container,
                                         const std::wstring& blob, bool createContainer)
{
    auto account = azure::storage::cloud_storage_account::parse(connection);
    auto client = account.create_cloud_blob_client();
    auto reference = client.get_container_reference(ToUtf8(container));
    if (createContainer)
        reference.create_if_not_exists();
    return reference.get_page_blob_reference(ToUtf8(blob));
}

} // namespace

AzureDisk::AzureDisk(VMConverter::AzureConverter* converter) : m_converter(converter) { }

AzureDisk::~AzureDisk()
{
    try {
        CloseStream();
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::~AzureDisk: %s", e.what());
    }
    CloseInternet();
    // The read grant ends with the input, so the disk's URL stops working.
    if (m_isInput && m_granted && m_converter && !m_diskId.empty()) {
        bool revoked = false;
        m_converter->RevokeAccess(m_diskId, revoked);
        if (!revoked)
            report_error(LogLevel::Warning, -1, "WARNING: AzureDisk::~AzureDisk: RevokeAccess is fail");
    }
}

std::string AzureDisk::BlobEndpointOverride()
{
    const char* value = std::getenv("DUX_AZURE_BLOB_ENDPOINT");
    std::string text = value ? value : "";
    // Trailing slashes go because the caller puts one before the account name: "base//" becomes
    // "base" and later "base/acct". An unset variable and an empty one give the same empty text.
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

namespace {

// The system's words for a WinINet or system error code.
std::wstring CodeText(unsigned long code)
{
    wchar_t text[512] = {};
    DWORD length = 0;
    // Codes of this range have their texts in wininet.dll and not in the system's message table,
    // so the module must be loaded for the lookup.
    if (code >= 12001 && code <= 12174) {
        HMODULE module = LoadLibraryA("wininet.dll");
        if (!module)
            return L"Internet error " + std::to_wstring(code);
        length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, DWORD(code), 1033,
                                text, 512, nullptr);
        FreeLibrary(module);
    } else {
        length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code), 1033,
                                text, 512, nullptr);
    }
    // FormatMessageW returns 0 when it has no text; the words are then empty and the bare number
    // is returned. Messages it finds usually end in a line break, which is trimmed so that the
    // caller can go on in the same line.
    std::wstring words(text, length);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
        words.pop_back();
    return words.empty() ? L"error " + std::to_wstring(code) : words;
}

} // namespace

dux::Error AzureDisk::InternetFailure(int32_t status, const std::wstring& what, unsigned long code) const
{
    std::wstring reason = what + L": " + CodeText(code) + L" (" + std::to_wstring(code) + L")";
    DWORD error = 0, length = 1024;
    wchar_t text[1024];
    if (InternetGetLastResponseInfoW(&error, text, &length) && length)
        reason += L"; the server answered " + std::wstring(text, length);
    return dux::Error(status, reason);
}

// The request is closed before the session it was opened from. Clearing both handles lets this run
// again, from ToRepeat and then from the destructor, and position 0 fits the next fresh response.
void AzureDisk::CloseInternet()
{
    if (m_hRequest)
        InternetCloseHandle(m_hRequest);
    if (m_hInternet)
        InternetCloseHandle(m_hInternet);
    m_hRequest = m_hInternet = nullptr;
    m_position = 0;
}

// Closing can throw, so the callers each run this inside a try block. The reset makes a second
// call do nothing.
void AzureDisk::CloseStream()
{
    if (m_streamOut && m_streamOut->is_open())
        m_streamOut->close();
    m_streamOut.reset();
}

// Grants access (once more after a revoke when the disk has a grant already)
// and opens the URL; none, or the failure (OpenFailed).
dux::Error AzureDisk::OpenAccessUrl()
{
    if (!m_converter)
        return dux::Error(ImageStatus::OpenFailed, GetPhraseText("IDS_IMAGE_CONVERTER_ERROR_INIT"));
    std::wstring url;
    m_converter->GetAccess(m_diskId, url);
    if (url.empty()) {
        // The disk may be granted already: its grant is revoked and asked again.
        bool revoked = false;
        m_converter->RevokeAccess(m_diskId, revoked);
        if (revoked)
            m_converter->GetAccess(m_diskId, url);
    }
    if (url.empty()) {
        std::wstring text;
        if (m_converter->GetLastError(text) && !text.empty())
            return dux::Error(ImageStatus::OpenFailed,
                              L"no read access to the disk " + m_diskId + L" was granted: " + text);
        return dux::Error(ImageStatus::OpenFailed, L"no read access to the disk " + m_diskId + L" was granted");
    }
    // Set as soon as a URL exists, so that the destructor revokes the grant even when a later step
    // here fails. The handles opened below stay in their fields after a failure too, and
    // CloseInternet releases them.
    m_granted = true;

    // The URL is a credential: it goes to WinINet only, never to the log or a reason.
    m_hInternet = InternetOpenW(L"DuxConvertor", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!m_hInternet)
        return InternetFailure(ImageStatus::OpenFailed, L"the Internet functions could not be started", GetLastError());
    m_hRequest =
        InternetOpenUrlW(m_hInternet, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (!m_hRequest)
        return InternetFailure(ImageStatus::OpenFailed, L"the disk " + m_diskId + L" could not be reached",
                               GetLastError());
    m_position = 0;
    // An error reply is no disk, whatever its length.
    DWORD status = 0, statusLength = sizeof status;
    if (HttpQueryInfoW(m_hRequest, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusLength, nullptr) &&
        status != 200 && status != 206)
        return InternetFailure(ImageStatus::OpenFailed,
                               GetPhraseText("IDS_IMAGE_CONVERTER_ERROR_RESPONSE") + L" The disk " + m_diskId +
                                   L" was answered with HTTP status " + std::to_wstring(status),
                               ERROR_HTTP_INVALID_SERVER_RESPONSE);
    // Asked without a buffer, the query has to fail with ERROR_INSUFFICIENT_BUFFER and leave the
    // needed size in bytes; another outcome means there is no length. The header is taken as text
    // because the numeric form used for the status is 32 bits wide, too small for disks of 4 GiB
    // and more.
    DWORD bytes = 0;
    if (HttpQueryInfoW(m_hRequest, HTTP_QUERY_CONTENT_LENGTH, nullptr, &bytes, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return InternetFailure(ImageStatus::OpenFailed, L"the answer for the disk " + m_diskId + L" has no length",
                               GetLastError());
    std::wstring length(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(length.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(m_hRequest, HTTP_QUERY_CONTENT_LENGTH, length.data(), &bytes, nullptr))
        return InternetFailure(ImageStatus::OpenFailed, L"the answer for the disk " + m_diskId + L" has no length",
                               GetLastError());
    length.resize(bytes / sizeof(wchar_t));
    // A length that is no decimal number counts as none.
    const std::string digits = ToUtf8(length);
    uint64_t size = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // Both checks are needed: "1024x" parses without an error but stops before the end, and a
    // value beyond 64 bits sets ec. Size 0 then falls under the sector limit below.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size())
        size = 0;
    m_size = size;
    if (m_size < kSector)
        return dux::Error(ImageStatus::OpenFailed, GetPhraseText("IDS_IMAGE_CONVERTER_ERROR_RESPONSE") + L" The disk " +
                                                       m_diskId + L" is answered with a length of " + length +
                                                       L" bytes, less than a sector");
    return {};
}

dux::Error AzureDisk::CreateInputImage(const std::wstring& path, IJobWindow*)
{
    m_isInput = true;
    m_diskId = path;
    return OpenAccessUrl();
}

dux::Error AzureDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType, IJobWindow*)
{
    m_isInput = false;
    const size_t lastSlash = path.rfind(L'/');
    m_blobName = lastSlash == std::wstring::npos ? path : path.substr(lastSlash + 1);
    const std::wstring refused = GetPhraseText(IDS_IMAGE_CONVERTER_ERROR_PARAM) + L" ";
    VMConverter::AzureBlobAddress address;
    std::wstring why;
    if (!VMConverter::ParseAzureBlobAddress(path, address, why))
        return dux::Error(ImageStatus::InvalidArgument, refused + why);
    const std::wstring accountName = address.account;
    // The rest is cut at its last slash: "vhds/disk1.vhd" gives the container "vhds". Without a
    // slash the container stays empty and is refused below.
    const size_t containerEnd = address.rest.rfind(L'/');
    m_containerName = containerEnd == std::wstring::npos ? L"" : address.rest.substr(0, containerEnd);
    if (m_containerName.empty() || m_blobName.empty())
        return dux::Error(ImageStatus::InvalidArgument,
                          refused + L"The blob address " + path + L" names no container and blob.");

    std::vector<std::shared_ptr<VMConverter::Datastore>> accounts;
    if (!m_converter || !m_converter->GetDatastoreListInfo(accounts)) {
        std::wstring text;
        if (m_converter && m_converter->GetLastError(text) && !text.empty())
            return dux::Error(ImageStatus::InvalidArgument,
                              refused + L"The storage accounts could not be listed: " + text);
        return dux::Error(ImageStatus::InvalidArgument, refused + L"The storage accounts could not be listed.");
    }
    const VMConverter::DatastoreAzure* account = nullptr;
    for (const auto& store : accounts) {
        auto* azure = dynamic_cast<const VMConverter::DatastoreAzure*>(store.get());
        if (azure && azure->getType() == VMConverter::AZURE && EqualsNoCase(azure->m_name, accountName)) {
            account = azure;
            break;
        }
    }
    if (!account)
        return dux::Error(ImageStatus::InvalidArgument,
                          refused + L"The subscription has no storage account " + accountName + L".");
    m_connectionString = "DefaultEndpointsProtocol=https;AccountName=" + ToUtf8(account->m_name) +
                         ";AccountKey=" + ToUtf8(account->m_key);
    // The account's own endpoint (a path-style emulator's, or a cloud of another suffix), or the override's.
    const std::string endpoint = BlobEndpointOverride();
    m_connectionString +=
        ";BlobEndpoint=" + (endpoint.empty() ? ToUtf8(address.service) : endpoint + "/" + ToUtf8(account->m_name));
    // The size leaves out the footer. A count that is no multiple of 2048 sectors (1 MiB) is
    // rounded up: 2049 sectors are 1049088 bytes and become 2097152, while 2048 sectors stay at
    // 1048576.
    m_size = sectorCount * kSector;
    if (sectorCount % 2048)
        m_size = (m_size + kRound - 1) / kRound * kRound;

    try {
        auto blob = PageBlob(m_connectionString, m_containerName, m_blobName, true);
        // This test comes before create(), which would replace a blob of that name with an empty
        // one. The new blob gets one sector more than the disk, for the footer that Flush writes.
        if (blob.exists())
            return dux::Error(ImageStatus::FileExists, GetPhraseText(IDS_IMAGE_CONVERTER_ERROR_FILE_EXISTS) +
                                                           L" The blob " + m_blobName + L" exists already.");
        blob.create(m_size + kSector);
        m_streamOut = blob.open_write();
    } catch (const std::exception& e) {
        return dux::Error(ImageStatus::CreateFailed, FromUtf8(e.what()));
    }
    return {};
}

dux::Error AzureDisk::ToRepeat()
{
    if (m_isInput) {
        CloseInternet();
        if (m_diskId.empty())
            return dux::Error(ImageStatus::InvalidArgument, L"the input names no disk to open again");
        return OpenAccessUrl();
    }
    try {
        CloseStream();
        // The existing blob is opened again and not created, so the pages already written remain.
        // If it is gone, the stream stays unset, and Flush or a Write of data answers that the
        // blob is not open.
        auto blob = PageBlob(m_connectionString, m_containerName, m_blobName, false);
        if (blob.exists())
            m_streamOut = blob.open_write();
    } catch (const std::exception& e) {
        return dux::Error(ImageStatus::CreateFailed, FromUtf8(e.what()));
    }
    return {};
}

dux::Error AzureDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    delivered = 0;
    const uint64_t want = uint64_t(count) * kSector;
    const uint64_t offset = firstSector * kSector;
    bool ok = m_hRequest != nullptr;
    if (!ok)
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    // Each read starts at its own sector: the response moves there (a ranged
    // request) when it stands elsewhere, after a repeat for instance.
    if (ok && offset != m_position) {
        // The 64-bit offset goes in two halves: 5 GiB (0x140000000) is low 0x40000000 and high 1.
        // The return value is the low half alone and could equal INVALID_SET_FILE_POINTER, so the
        // last error settles whether the move failed.
        LONG high = LONG(offset >> 32);
        ok = InternetSetFilePointer(m_hRequest, LONG(uint32_t(offset)), &high, FILE_BEGIN, 0) !=
                 INVALID_SET_FILE_POINTER ||
             GetLastError() == ERROR_SUCCESS;
        if (ok)
            m_position = offset;
    }
    uint64_t done = 0;
    while (ok && done < want) {
        DWORD got = 0;
        // A count can ask for more bytes than a DWORD holds, so a piece is at most 1 GiB.
        // InternetReadFile may also give less than asked, which the loop makes up for.
        const DWORD piece = DWORD(std::min<uint64_t>(want - done, 1u << 30));
        ok = InternetReadFile(m_hRequest, static_cast<char*>(buffer) + done, piece, &got);
        if (ok && got == 0)
            break; // the end of the blob
        done += got;
        m_position += got;
    }
    // Whole sectors only; a part of one stays in the stream for the next read.
    const uint64_t whole = done / kSector * kSector;
    // With 1300 bytes read, two whole sectors (1024 bytes) are delivered and the position goes
    // back by 276, so that the next read starts on a sector border.
    if (ok && whole < done) {
        m_position -= done - whole;
        LONG high = LONG(m_position >> 32);
        InternetSetFilePointer(m_hRequest, LONG(uint32_t(m_position)), &high, FILE_BEGIN, 0);
    }
    if (ok && whole > 0) {
        allZero = false;
        delivered = uint32_t(whole / kSector);
        return {};
    }
    // A read that brings no whole sector is a failure even without a WinINet error, so running
    // past the end does not look like success.
    const DWORD code = ok ? DWORD(ERROR_HTTP_INVALID_SERVER_RESPONSE) : GetLastError();
    return InternetFailure(ImageStatus::ReadFailed,
                           L"the disk " + m_diskId + L" could not be read at sector " + std::to_wstring(firstSector),
                           code);
}

dux::Error AzureDisk::Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    if (allZero)
        return {}; // the unwritten pages of a page blob read as zeros
    if (!m_streamOut || !m_streamOut->is_open())
        return dux::Error(ImageStatus::WriteFailed, L"the blob " + m_blobName + L" is not open for writing");
    try {
        const std::vector<unsigned char> copy(static_cast<const unsigned char*>(buffer),
                                              static_cast<const unsigned char*>(buffer) + uint64_t(count) * kSector);
        // The seek frees the writes from any fixed order and lets zero runs be skipped. Offset and
        // length are whole sectors of 512 bytes, as the pages of a page blob demand.
        m_streamOut->seek(firstSector * kSector);
        m_streamOut->write(copy.data(), copy.size());
    } catch (const std::exception& e) {
        return dux::Error(ImageStatus::WriteFailed, FromUtf8(e.what()));
    }
    return {};
}

dux::Error AzureDisk::Flush()
{
    if (m_isInput)
        return {};
    VHD_FOOTER footer;
    std::memset(&footer, 0, sizeof footer);
    BuildVhdFooter(&footer, m_size / kSector);
    // Disk type 2 with an all-ones data offset marks a fixed disk, which has no dynamic header to
    // point to.
    footer.diskType = 2;
    footer.dataOffset = ~0ull;
    // The checksum is taken over the footer with its own field at zero. It has to be stored before
    // the swap to the big-endian order that a VHD uses on disk.
    footer.checksum = 0;
    footer.checksum = VhdFooterChecksum(footer);
    SwapVhdFooter(&footer);
    if (!m_streamOut || !m_streamOut->is_open())
        return dux::Error(ImageStatus::WriteFailed,
                          L"the footer of the blob " + m_blobName + L" cannot be written: the blob is not open");
    try {
        // The footer goes right behind the rounded disk, into the extra sector. The stream closes
        // here, so a later Write of data fails until ToRepeat opens it again.
        m_streamOut->seek(m_size);
        m_streamOut->write(reinterpret_cast<const unsigned char*>(&footer), sizeof footer);
        CloseStream();
    } catch (const std::exception& e) {
        return dux::Error(ImageStatus::WriteFailed, FromUtf8(e.what()));
    }
    return {};
}

void AzureDisk::Delete()
{
    if (m_isInput)
        return;
    try {
        CloseStream();
        PageBlob(m_connectionString, m_containerName, m_blobName, false).delete_blob();
    } catch (const std::exception& e) {
        // Nothing reports a failed removal but this line.
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::Delete: %s", e.what());
    }
}

uint64_t AzureDisk::GetSectorCount()
{
    // An input's length counts the footer as its last sector: 1049088 bytes give 2048 sectors. For
    // an output m_size leaves the footer out already.
    if (m_isInput)
        return m_size >= kSector ? (m_size - kSector) / kSector : 0;
    return m_size / kSector;
}
