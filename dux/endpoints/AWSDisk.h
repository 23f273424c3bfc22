// The disk endpoint of an S3 object: "bucket/key" read as the dynamic VHD an instance export
// left there, or written as a fixed VHD through a multipart upload (WrapperS3).
#pragma once

#include "dux/endpoints/IDisk.h"

#include <memory>
#include <string>

class WrapperS3;
namespace VMConverter {
class IVMConverter;
class AWSConverter;
} // namespace VMConverter

class AWSDisk : public IDisk {
public:
    // converter: the job's converter, used only when it is the AWS one; its connection gives
    // the keys and the region of the S3 client.
    AWSDisk(VMConverter::IVMConverter* converter, const std::wstring& vmId, CancelEventHandle cancelEvent);
    // An input deletes its bucket with its objects when the converter created that bucket.
    ~AWSDisk() override;

    dux::Error CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    dux::Error CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                 IJobWindow* window) override;
    dux::Error ToRepeat() override { return {}; }
    dux::Error Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero) override;
    dux::Error Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    ImageFileType GetImageType() override { return IMAGE_TYPE_UNKNOWN; }
    uint64_t GetSectorCount() override;
    void Delete() override;
    dux::Error Flush() override;

    // "bucket/key" split at the first "/"; false without one.
    static bool SplitPath(const std::wstring& path, std::string& bucket, std::string& key);
    WrapperS3* Transfer() const { return m_s3.get(); }

private:
    // None once the S3 client is made, else why it is not.
    dux::Error Ready() const;
    // The S3 client's reason for its last failed step.
    dux::Error S3Failure() const;

    VMConverter::AWSConverter* m_converter = nullptr;
    std::wstring m_vmId;
    bool m_input = false;
    std::unique_ptr<WrapperS3> m_s3;
    CancelEventHandle m_cancelEvent = nullptr;
};
