// The disk endpoint of Azure: an input is a managed disk read through the
// time-limited URL that the Azure converter grants (WinINet); an output is a
// page blob written through the storage client and closed with a fixed-disk
// VHD footer, so that it can become a managed disk.
#pragma once

#include "dux/endpoints/IDisk.h"

#include <memory>
#include <string>

namespace VMConverter {
class AzureConverter;
}
namespace azure::storage {
class page_blob_ostream;
}

class AzureDisk : public IDisk {
public:
    explicit AzureDisk(VMConverter::AzureConverter* converter);
    ~AzureDisk() override;

    // path: the managed disk's identifier as the converter knows it.
    int32_t CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    // path: "https://<account><blob suffix><container>/<blob>".
    int32_t CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                              IJobWindow* window) override;
    int32_t ToRepeat() override;
    int32_t Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero) override;
    int32_t Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    bool GetErrorText(std::wstring& text) override;
    ImageFileType GetImageType() override { return IMAGE_TYPE_VHD_FIXED; }
    uint64_t GetSectorCount() override;
    void Delete() override;
    int32_t Flush() override;

    // An output's path is a blob URL of the form ParseAzureBlobAddress takes.
    // Output blobs of an account go to "$DUX_AZURE_BLOB_ENDPOINT/<account>"
    // when the variable is set (an emulator's addresses), else to the
    // account's own endpoint, as its path names it.
    static std::string BlobEndpointOverride();

private:
    int32_t OpenAccessUrl(const char* method);
    int32_t OpenInternet(const char* method);
    void CloseInternet();
    void CloseStream();
    void SetErrorFromCode(unsigned long code);
    void SetErrorPhrase(const char* phrase);
    void LogResponseInfo(const char* method);

    VMConverter::AzureConverter* m_converter;
    uint64_t m_size = 0;
    std::shared_ptr<azure::storage::page_blob_ostream> m_streamOut;
    std::wstring m_errorText;
    void* m_hInternet = nullptr;
    void* m_hRequest = nullptr;
    std::string m_connectionString; // holds the account key: never logged
    std::wstring m_containerName, m_blobName;
    bool m_isInput = true;
    std::wstring m_diskId;
    uint64_t m_position = 0; // byte of the open response that the next read gets
    bool m_granted = false; // this endpoint holds a read grant of the disk
};
