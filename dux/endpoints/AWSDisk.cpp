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

bool AWSDisk::SplitPath(const std::wstring& path, std::string& bucket, std::string& key)
{
    size_t slash = path.find(L'/');
    if (slash == std::wstring::npos)
        return false;
    bucket = ToUtf8(path.substr(0, slash));
    key = ToUtf8(path.substr(slash + 1));
    return true;
}

bool AWSDisk::Ready(const char* line)
{
    if (m_s3)
        return true;
    m_errorText = Phrase("IDS_IMAGE_CONVERTER_ERROR_INIT");
    report_error(LogLevel::Error, -1, "%s", line);
    return false;
}

int32_t AWSDisk::CreateInputImage(const std::wstring& path, IJobWindow*)
{
    m_input = true;
    if (!Ready("ERROR: AWSDisk::CreateInputImage: Don't initialized"))
        return 1;
    std::string bucket, key;
    if (!SplitPath(path, bucket, key)) {
        report_error(LogLevel::Error, -1,
                     "ERROR: AWSDisk::CreateInputImage: Unable to identify diskName and bucketName: %s.",
                     ToUtf8(path).c_str());
        return 1;
    }
    m_s3->m_bucket = bucket;
    report_error(LogLevel::Info, -1, "INFO: AWSDisk::CreateInputImage: Destination bucket on S3 set succesfully.");
    if (!m_s3->initInput(key)) {
        m_errorText = FromUtf8(m_s3->getLastError());
        report_error(LogLevel::Error, -1, "ERROR: AWSDisk::CreateInputImage: Error initInput - %s",
                     m_s3->getLastError().c_str());
        return 1;
    }
    return 0;
}

int32_t AWSDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType, IJobWindow*)
{
    m_input = false;
    if (!Ready("ERROR: AWSDisk::CreateOutputImage: Don't initialized"))
        return 1;
    std::string bucket, key;
    if (!SplitPath(path, bucket, key)) {
        report_error(LogLevel::Error, -1,
                     "ERROR: AWSDisk::CreateOutputImage: Unable to identify diskName and bucketName.");
        return 1;
    }
    m_s3->m_bucket = bucket;
    report_error(LogLevel::Info, -1, "INFO: AWSDisk::CreateOutputImage: Destination bucket on S3 set succesfully.");
    if (!m_s3->initOutput(key, sectorCount)) {
        m_errorText = FromUtf8(m_s3->getLastError());
        report_error(LogLevel::Error, -1, "ERROR: AWSDisk::CreateOutputImage: Error initOutput - %s",
                     m_s3->getLastError().c_str());
        return 1;
    }
    return 0;
}

int32_t AWSDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    if (!Ready("ERROR: AWSDisk::Read: Don't initialized S3 client"))
        return 1;
    if (!m_s3->read(buffer, firstSector, count, &allZero)) {
        m_errorText = FromUtf8(m_s3->getLastError());
        report_error(LogLevel::Error, -1, "ERROR: AWSDisk::Read: Error read - %s", m_s3->getLastError().c_str());
        return 1;
    }
    delivered = count;
    return 0;
}

int32_t AWSDisk::Write(const void* buffer, uint64_t, uint32_t count, bool)
{
    if (!Ready("ERROR: AWSDisk::Write: Don't initialized S3 client"))
        return 1;
    if (!m_s3->write(buffer, count)) {
        m_errorText = FromUtf8(m_s3->getLastError());
        report_error(LogLevel::Error, -1, "ERROR: AWSDisk::Write: Error write - %s", m_s3->getLastError().c_str());
        return 1;
    }
    return 0;
}

bool AWSDisk::GetErrorText(std::wstring& text)
{
    text = m_errorText;
    return !text.empty();
}

uint64_t AWSDisk::GetSectorCount() { return m_s3 ? m_s3->sizeInSectors() : 0; }

void AWSDisk::Delete()
{
    if (!Ready("ERROR: AWSDisk::Delete: Don't initialized S3 client"))
        return;
    if (!m_s3->abort()) {
        m_errorText = FromUtf8(m_s3->getLastError());
        report_error(LogLevel::Error, -1, "ERROR: AWSDisk::Delete: Error abort - %s", m_s3->getLastError().c_str());
    }
}

int32_t AWSDisk::Flush()
{
    if (!Ready("ERROR: AWSDisk::Flush: Don't initialized S3 client"))
        return 1;
    if (!m_s3->flush()) {
        m_errorText = FromUtf8(m_s3->getLastError());
        report_error(LogLevel::Error, -1, "ERROR: AWSDisk::Flush: Error flush - %s", m_s3->getLastError().c_str());
        return 1;
    }
    return 0;
}
