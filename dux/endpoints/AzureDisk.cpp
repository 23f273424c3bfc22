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
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

void AzureDisk::SetErrorPhrase(const char* phrase) { m_errorText = GetPhraseText(phrase); }

void AzureDisk::SetErrorFromCode(unsigned long code)
{
    wchar_t text[512] = {};
    DWORD length = 0;
    if (code >= 12001 && code <= 12174) {
        report_error(LogLevel::Info, -1, "INFO: Error: Internet Error Code - %ld", long(code));
        HMODULE module = LoadLibraryA("wininet.dll");
        if (!module) {
            report_error(LogLevel::Error, -1, "ERROR: Error: LoadLibrary wininet.dll - %ld. %s", long(GetLastError()),
                         ToUtf8(GetPhraseText("IDS_IMAGE_CONVERTER_ERROR_UNKNOWN")).c_str());
            SetErrorPhrase("IDS_IMAGE_CONVERTER_ERROR_UNKNOWN");
            return;
        }
        length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, DWORD(code), 1033,
                                text, 512, nullptr);
        FreeLibrary(module);
    } else {
        report_error(LogLevel::Info, -1, "INFO: Error: System Error Code - %ld", long(code));
        length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code), 1033,
                                text, 512, nullptr);
    }
    m_errorText.assign(text, length);
}

void AzureDisk::LogResponseInfo(const char* method)
{
    DWORD error = 0, length = 1024;
    wchar_t text[1024];
    if (InternetGetLastResponseInfoW(&error, text, &length) && length)
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::%s: InetError - %ld, Error - %ls", method, long(error),
                     std::wstring(text, length).c_str());
}

void AzureDisk::CloseInternet()
{
    if (m_hRequest)
        InternetCloseHandle(m_hRequest);
    if (m_hInternet)
        InternetCloseHandle(m_hInternet);
    m_hRequest = m_hInternet = nullptr;
    m_position = 0;
}

void AzureDisk::CloseStream()
{
    if (m_streamOut && m_streamOut->is_open())
        m_streamOut->close();
    m_streamOut.reset();
}

// Grants access (once more after a revoke when the disk has a grant already)
// and opens the URL; 0, or 2 with the error text set.
int32_t AzureDisk::OpenAccessUrl(const char* method)
{
    if (!m_converter) {
        SetErrorPhrase("IDS_IMAGE_CONVERTER_ERROR_INIT");
        return ImageStatus::OpenFailed;
    }
    std::wstring url;
    m_converter->GetAccess(m_diskId, url);
    if (url.empty()) {
        report_error(LogLevel::Warning, -1, "WARNING: AzureDisk::%s: Disk is access", method);
        bool revoked = false;
        m_converter->RevokeAccess(m_diskId, revoked);
        if (revoked)
            m_converter->GetAccess(m_diskId, url);
    }
    if (url.empty()) {
        std::wstring text;
        if (m_converter->GetLastError(text) && !text.empty()) {
            m_errorText = text;
            report_error(LogLevel::Error, -1, "ERROR: AzureDisk::%s: GetAccess is fail - %ls", method, text.c_str());
        } else {
            SetErrorPhrase("IDS_IMAGE_CONVERTER_ERROR_UNKNOWN");
            report_error(LogLevel::Error, -1, "ERROR: AzureDisk::%s: GetAccess is fail", method);
        }
        return ImageStatus::OpenFailed;
    }
    m_granted = true;

    // The URL is a credential: it goes to WinINet only, never to the log.
    m_hInternet = InternetOpenW(L"DuxConvertor", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!m_hInternet) {
        const DWORD code = GetLastError();
        SetErrorFromCode(code);
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::%s: InternetOpen is fail - %ld. %ls", method, long(code),
                     m_errorText.c_str());
        return ImageStatus::OpenFailed;
    }
    m_hRequest =
        InternetOpenUrlW(m_hInternet, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (!m_hRequest) {
        const DWORD code = GetLastError();
        SetErrorFromCode(code);
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::%s: InternetOpenUrl is fail - %ld. %ls", method,
                     long(code), m_errorText.c_str());
        LogResponseInfo(method);
        return ImageStatus::OpenFailed;
    }
    m_position = 0;
    // An error reply is no disk, whatever its length.
    DWORD status = 0, statusLength = sizeof status;
    if (HttpQueryInfoW(m_hRequest, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusLength, nullptr) &&
        status != 200 && status != 206) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::%s: HTTP status - %lu", method, (unsigned long)status);
        LogResponseInfo(method);
        SetErrorPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return ImageStatus::OpenFailed;
    }
    DWORD bytes = 0;
    if (HttpQueryInfoW(m_hRequest, HTTP_QUERY_CONTENT_LENGTH, nullptr, &bytes, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        const DWORD code = GetLastError();
        SetErrorFromCode(code);
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::%s: HttpQueryInfo 1 is fail - %ld. %ls", method,
                     long(code), m_errorText.c_str());
        return ImageStatus::OpenFailed;
    }
    std::wstring length(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(length.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(m_hRequest, HTTP_QUERY_CONTENT_LENGTH, length.data(), &bytes, nullptr)) {
        const DWORD code = GetLastError();
        SetErrorFromCode(code);
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::%s: HttpQueryInfo 2 is fail - %ld. %ls", method,
                     long(code), m_errorText.c_str());
        return ImageStatus::OpenFailed;
    }
    length.resize(bytes / sizeof(wchar_t));
    // A length that is no decimal number counts as none.
    const std::string digits = ToUtf8(length);
    uint64_t size = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size())
        size = 0;
    m_size = size;
    if (m_size < kSector) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::%s: Size disk is - %lld", method,
                     static_cast<long long>(m_size));
        SetErrorPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return ImageStatus::OpenFailed;
    }
    return 0;
}

int32_t AzureDisk::CreateInputImage(const std::wstring& path, IJobWindow*)
{
    m_isInput = true;
    m_diskId = path;
    return OpenAccessUrl("CreateInputImage");
}

int32_t AzureDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType, IJobWindow*)
{
    m_isInput = false;
    const size_t lastSlash = path.rfind(L'/');
    m_blobName = lastSlash == std::wstring::npos ? path : path.substr(lastSlash + 1);
    VMConverter::AzureBlobAddress address;
    std::wstring why;
    if (!VMConverter::ParseAzureBlobAddress(path, address, why)) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::CreateOutputImage: The path is refused: %ls", why.c_str());
        SetErrorPhrase(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        return ImageStatus::InvalidArgument;
    }
    const std::wstring accountName = address.account;
    const size_t containerEnd = address.rest.rfind(L'/');
    m_containerName = containerEnd == std::wstring::npos ? L"" : address.rest.substr(0, containerEnd);
    if (m_containerName.empty() || m_blobName.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::CreateOutputImage: The path names no container and blob");
        SetErrorPhrase(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        return ImageStatus::InvalidArgument;
    }

    std::vector<std::shared_ptr<VMConverter::Datastore>> accounts;
    if (!m_converter || !m_converter->GetDatastoreListInfo(accounts)) {
        std::wstring text;
        if (m_converter && m_converter->GetLastError(text) && !text.empty())
            report_error(LogLevel::Error, -1, "ERROR: AzureDisk::CreateOutputImage: GetDatastoreListInfo is fail - %ls",
                         text.c_str());
        SetErrorPhrase(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        return ImageStatus::InvalidArgument;
    }
    const VMConverter::DatastoreAzure* account = nullptr;
    for (const auto& store : accounts) {
        auto* azure = dynamic_cast<const VMConverter::DatastoreAzure*>(store.get());
        if (azure && azure->getType() == VMConverter::AZURE && EqualsNoCase(azure->m_name, accountName)) {
            account = azure;
            break;
        }
    }
    if (!account) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::CreateOutputImage: Don't found Azure datastore - %ls",
                     accountName.c_str());
        SetErrorPhrase(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        return ImageStatus::InvalidArgument;
    }
    m_connectionString = "DefaultEndpointsProtocol=https;AccountName=" + ToUtf8(account->m_name) +
                         ";AccountKey=" + ToUtf8(account->m_key);
    // The account's own endpoint (a path-style emulator's, or a cloud of another suffix), or the override's.
    const std::string endpoint = BlobEndpointOverride();
    m_connectionString +=
        ";BlobEndpoint=" + (endpoint.empty() ? ToUtf8(address.service) : endpoint + "/" + ToUtf8(account->m_name));
    m_size = sectorCount * kSector;
    if (sectorCount % 2048)
        m_size = (m_size + kRound - 1) / kRound * kRound;

    try {
        auto blob = PageBlob(m_connectionString, m_containerName, m_blobName, true);
        if (blob.exists()) {
            report_error(LogLevel::Error, -1, "ERROR: AzureDisk::CreateOutputImage: The blob %ls exists already",
                         m_blobName.c_str());
            SetErrorPhrase(IDS_IMAGE_CONVERTER_ERROR_FILE_EXISTS);
            return ImageStatus::FileExists;
        }
        blob.create(m_size + kSector);
        m_streamOut = blob.open_write();
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::CreateOutputImage: %s", e.what());
        m_errorText = FromUtf8(e.what());
        return ImageStatus::CreateFailed;
    }
    return 0;
}

int32_t AzureDisk::ToRepeat()
{
    if (m_isInput) {
        CloseInternet();
        if (m_diskId.empty()) {
            report_error(LogLevel::Error, -1, "ERROR: AzureDisk::ToRepeat: Id is empty");
            SetErrorPhrase(IDS_IMAGE_CONVERTER_ERROR_PARAM);
            return ImageStatus::InvalidArgument;
        }
        return OpenAccessUrl("ToRepeat") == 0 ? 0 : ImageStatus::OpenFailed;
    }
    try {
        CloseStream();
        auto blob = PageBlob(m_connectionString, m_containerName, m_blobName, false);
        if (blob.exists())
            m_streamOut = blob.open_write();
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::ToRepeat: %s", e.what());
        m_errorText = FromUtf8(e.what());
        return ImageStatus::CreateFailed;
    }
    return 0;
}

int32_t AzureDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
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
        const DWORD piece = DWORD(std::min<uint64_t>(want - done, 1u << 30));
        ok = InternetReadFile(m_hRequest, static_cast<char*>(buffer) + done, piece, &got);
        if (ok && got == 0)
            break; // the end of the blob
        done += got;
        m_position += got;
    }
    // Whole sectors only; a part of one stays in the stream for the next read.
    const uint64_t whole = done / kSector * kSector;
    if (ok && whole < done) {
        m_position -= done - whole;
        LONG high = LONG(m_position >> 32);
        InternetSetFilePointer(m_hRequest, LONG(uint32_t(m_position)), &high, FILE_BEGIN, 0);
    }
    if (ok && whole > 0) {
        allZero = false;
        delivered = uint32_t(whole / kSector);
        return 0;
    }
    const DWORD code = ok ? DWORD(ERROR_HTTP_INVALID_SERVER_RESPONSE) : GetLastError();
    SetErrorFromCode(code);
    report_error(LogLevel::Error, -1, "ERROR: AzureDisk::Read: InternetReadFile is fail - %ld. %ls", long(code),
                 m_errorText.c_str());
    LogResponseInfo("Read");
    return ImageStatus::ReadFailed;
}

int32_t AzureDisk::Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    if (allZero)
        return 0; // the unwritten pages of a page blob read as zeros
    if (!m_streamOut || !m_streamOut->is_open()) {
        SetErrorPhrase(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::Write: m_streamOut not open");
        return ImageStatus::WriteFailed;
    }
    try {
        const std::vector<unsigned char> copy(static_cast<const unsigned char*>(buffer),
                                              static_cast<const unsigned char*>(buffer) + uint64_t(count) * kSector);
        m_streamOut->seek(firstSector * kSector);
        m_streamOut->write(copy.data(), copy.size());
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::Write: %s", e.what());
        m_errorText = FromUtf8(e.what());
        return ImageStatus::WriteFailed;
    }
    return 0;
}

int32_t AzureDisk::Flush()
{
    if (m_isInput)
        return 0;
    VHD_FOOTER footer;
    std::memset(&footer, 0, sizeof footer);
    BuildVhdFooter(&footer, m_size / kSector);
    footer.diskType = 2;
    footer.dataOffset = ~0ull;
    footer.checksum = 0;
    footer.checksum = VhdFooterChecksum(footer);
    SwapVhdFooter(&footer);
    if (!m_streamOut || !m_streamOut->is_open()) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::Flush: Error write footer");
        return ImageStatus::WriteFailed;
    }
    try {
        m_streamOut->seek(m_size);
        m_streamOut->write(reinterpret_cast<const unsigned char*>(&footer), sizeof footer);
        CloseStream();
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::Flush: %s", e.what());
        m_errorText = FromUtf8(e.what());
        return ImageStatus::WriteFailed;
    }
    return 0;
}

void AzureDisk::Delete()
{
    if (m_isInput)
        return;
    try {
        CloseStream();
        PageBlob(m_connectionString, m_containerName, m_blobName, false).delete_blob();
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: AzureDisk::Delete: %s", e.what());
        m_errorText = FromUtf8(e.what());
    }
}

uint64_t AzureDisk::GetSectorCount()
{
    if (m_isInput)
        return m_size >= kSector ? (m_size - kSector) / kSector : 0;
    return m_size / kSector;
}

bool AzureDisk::GetErrorText(std::wstring& text)
{
    text = m_errorText;
    return !m_errorText.empty();
}
