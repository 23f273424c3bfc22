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
    dux::Error CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    // path: "https://<account><blob suffix><container>/<blob>".
    dux::Error CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                 IJobWindow* window) override;
    dux::Error ToRepeat() override;
    dux::Error Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero) override;
    dux::Error Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    ImageFileType GetImageType() override { return IMAGE_TYPE_VHD_FIXED; }
    uint64_t GetSectorCount() override;
    void Delete() override;
    dux::Error Flush() override;

    // An output's path is a blob URL of the form ParseAzureBlobAddress takes.
    // Output blobs of an account go to "$DUX_AZURE_BLOB_ENDPOINT/<account>"
    // when the variable is set (an emulator's addresses), else to the
    // account's own endpoint, as its path names it.
    static std::string BlobEndpointOverride();

private:
    dux::Error OpenAccessUrl();
    void CloseInternet();
    void CloseStream();
    // The failure of a WinINet step: what failed, the system's words for
    // code and the server's last answer where it sent one.
    dux::Error InternetFailure(int32_t status, const std::wstring& what, unsigned long code) const;

    VMConverter::AzureConverter* m_converter;
    uint64_t m_size = 0;
    std::shared_ptr<azure::storage::page_blob_ostream> m_streamOut;
    void* m_hInternet = nullptr;
    void* m_hRequest = nullptr;
    std::string m_connectionString; // holds the account key: never logged
    std::wstring m_containerName, m_blobName;
    bool m_isInput = true;
    std::wstring m_diskId;
    uint64_t m_position = 0; // byte of the open response that the next read gets
    bool m_granted = false; // this endpoint holds a read grant of the disk
};
