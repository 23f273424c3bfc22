/*
 * Presents one S3 object to the conversion as a disk of sectors, passing the work to a WrapperS3
 * client and turning its failures into dux::Error. The constructor makes that client from the AWS
 * converter's connection or leaves it unset, which Ready reports at the start of the open, read,
 * write and flush calls. CreateInputImage or CreateOutputImage must come before the transfers,
 * since they name the bucket and start the client on the key. Flush and Delete hand over to the
 * client's flush and abort, and the destructor may remove the bucket of an input.
 */
#include "dux/endpoints/AWSDisk.h"

#include "dux/kit/ConverterKit.h"
#include "dux/texts/Logger.h"
#include "dux/converters/AWSConverter.h"
#include "dux/platforms/WrapperS3.h"
#include "dux/texts/LanguageManager.h"

using VMConverter::FromUtf8;
using VMConverter::ToUtf8;

AWSDisk::AWSDisk(VMConverter::IVMConverter* converter, const std::wstring& vmId, CancelEventHandle cancelEvent)
    : m_vmId(vmId), m_cancelEvent(cancelEvent)
{
    m_mode = 0;
    m_zeroSkip = 1;
    if (!converter || converter->GetType() != VMConverter::AWS)
        return;
    m_converter = dynamic_cast<VMConverter::AWSConverter*>(converter);
    if (!m_converter)
        return;
    auto info = m_converter->GetConnectInfo();
    // A null info casts to a null pointer as well, so a missing connection and one of another kind
    // both end in the branch below, logged with type -1 or the real one.
    auto aws = std::dynamic_pointer_cast<VMConverter::ConnectAWS>(info);
    if (!aws) {
        report_error(LogLevel::Error, -1, "ERROR: AWSDisk::AWSDisk: Connect Info not AWS type - %d",
                     info ? int(info->getType()) : -1);
        return;
    }
    m_s3 = std::make_unique<WrapperS3>();
    m_s3->setEndpoint(m_converter->endpoint(), m_converter->caFile());
    m_s3->initS3Client(ToUtf8(aws->m_accessKeyId), ToUtf8(aws->m_secretKey), ToUtf8(aws->m_region));
}

AWSDisk::~AWSDisk()
{
    // Only a bucket the conversion made is removed with its objects: never one of the user's.
    if (m_input && m_s3 && m_converter && m_converter->IsOwnBucket(FromUtf8(m_s3->m_bucket)) && !m_s3->deleteBucket())
        report_error(LogLevel::Error, -1, "ERROR: AWSDisk::~AWSDisk: Error deleteBucket - %s",
                     m_s3->getLastError().c_str());
}

// The first slash divides, so a key may hold more of them: "exports/run1/disk.vhd" gives bucket
// "exports" and key "run1/disk.vhd". Without a slash the outputs stay untouched.
bool AWSDisk::SplitPath(const std::wstring& path, std::string& bucket, std::string& key)
{
    size_t slash = path.find(L'/');
    if (slash == std::wstring::npos)
        return false;
    bucket = ToUtf8(path.substr(0, slash));
    key = ToUtf8(path.substr(slash + 1));
    return true;
}

dux::Error AWSDisk::Ready() const
{
    if (m_s3)
        return {};
    return dux::Error(1, Phrase("IDS_IMAGE_CONVERTER_ERROR_INIT"));
}

dux::Error AWSDisk::S3Failure() const { return dux::Error(1, FromUtf8(m_s3->getLastError())); }

dux::Error AWSDisk::CreateInputImage(const std::wstring& path, IJobWindow*)
{
    m_input = true;
    if (dux::Error missing = Ready())
        return missing;
    std::string bucket, key;
    if (!SplitPath(path, bucket, key))
        return dux::Error(1, L"the S3 path " + path + L" names no bucket and object (bucket/object)");
    // The bucket is a field of the client and no argument of initInput, so it has to be set first;
    // the destructor reads it again to decide on the removal.
    m_s3->m_bucket = bucket;
    if (!m_s3->initInput(key))
        return S3Failure();
    return {};
}

dux::Error AWSDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType, IJobWindow*)
{
    m_input = false;
    if (dux::Error missing = Ready())
        return missing;
    std::string bucket, key;
    if (!SplitPath(path, bucket, key))
        return dux::Error(1, L"the S3 path " + path + L" names no bucket and object (bucket/object)");
    m_s3->m_bucket = bucket;
    if (!m_s3->initOutput(key, sectorCount))
        return S3Failure();
    return {};
}

dux::Error AWSDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    if (dux::Error missing = Ready())
        return missing;
    if (!m_s3->read(buffer, firstSector, count, &allZero))
        return S3Failure();
    delivered = count;
    return {};
}

// The start sector and the zero flag are not handed on: the client gets the buffer and the count
// alone, zero runs included, so the place of the data follows from the order of the calls.
dux::Error AWSDisk::Write(const void* buffer, uint64_t, uint32_t count, bool)
{
    if (dux::Error missing = Ready())
        return missing;
    if (!m_s3->write(buffer, count))
        return S3Failure();
    return {};
}

uint64_t AWSDisk::GetSectorCount() { return m_s3 ? m_s3->sizeInSectors() : 0; }

void AWSDisk::Delete()
{
    // Nothing reports a failed removal but this line.
    if (m_s3 && !m_s3->abort())
        report_error(LogLevel::Error, -1, "ERROR: AWSDisk::Delete: Error abort - %s", m_s3->getLastError().c_str());
}

dux::Error AWSDisk::Flush()
{
    if (dux::Error missing = Ready())
        return missing;
    if (!m_s3->flush())
        return S3Failure();
    return {};
}
