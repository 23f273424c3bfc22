/*
 * Reads a dynamic VHD out of one S3 object, or writes a fixed VHD into one, through a client that
 * initS3Client must create first. For reading, initInput fetches the head of the object,
 * ParseVhdSource turns it into a block table, and read serves sectors from a single cached block
 * that CacheBlock replaces on demand. For writing, initOutput opens a multipart upload, write
 * collects sectors into parts, and flush adds the footer and completes the object. Both directions
 * share m_key and m_layout, so one instance handles one direction at a time. Failures return false
 * and leave a text in m_lastError.
 */
#include "dux/platforms/WrapperS3.h"

#include "dux/kit/ConverterKit.h"
#include "dux/texts/Logger.h"
#include "dux/formats/VhdFile.h"
#include "dux/platforms/AWSQuery.h"
#include "dux/texts/LanguageManager.h"
#include "support/ByteOrder.h"

#include "aws/aws.h"

#include <algorithm>
#include <cstring>

namespace {

std::string PhraseText(const char* id) { return VMConverter::ToUtf8(Phrase(id)); }

} // namespace

const char* ParseVhdSource(const std::string& head, VhdSourceLayout& layout)
{
    // A refused image leaves the layout empty, and sectorsPerBlock 0 is what read takes as "no
    // input opened".
    layout = VhdSourceLayout{};
    VHD_FOOTER footer;
    if (head.size() < sizeof footer || std::memcmp(head.data(), "conectix", 8) != 0)
        return "IDS_IMAGE_CONVERTER_ERROR_FOOTER";
    std::memcpy(&footer, head.data(), sizeof footer);
    // The format stores its numbers big-endian, so no numeric field may be used before the swap.
    // The cookie is plain bytes and can be compared earlier.
    SwapVhdFooter(&footer);
    const char* header = "IDS_IMAGE_CONVERTER_ERROR_HEADER";
    // The header and the table must lie inside the bytes read.
    if (footer.dataOffset > head.size() || head.size() - footer.dataOffset < sizeof(VHD_DYNAMIC_HEADER))
        return header;
    VHD_DYNAMIC_HEADER dyn;
    std::memcpy(&dyn, head.data() + footer.dataOffset, sizeof dyn);
    if (std::memcmp(dyn.cookie, "cxsparse", 8) != 0)
        return header;
    SwapVhdDynamicHeader(&dyn);
    if (dyn.blockSize < VHD_MIN_BLOCK_SIZE || dyn.blockSize > VHD_MAX_BLOCK_SIZE || dyn.blockSize % 512 != 0)
        return header;
    // Widened first: 0x40000000 entries times 4 would wrap to 0 in 32 bits and pass the size
    // check. The subtraction below cannot wrap, because tableOffset is compared with head.size()
    // before it.
    uint64_t tableBytes = uint64_t(dyn.maxTableEntries) * 4;
    if (dyn.maxTableEntries == 0 || dyn.tableOffset > head.size() || head.size() - dyn.tableOffset < tableBytes)
        return header;
    layout.sizeInSectors = footer.originalSize / 512;
    layout.blockSize = dyn.blockSize;
    layout.sectorsPerBlock = dyn.blockSize / 512;
    // A table that does not cover the disk would leave sectors without an entry.
    if ((layout.sizeInSectors + layout.sectorsPerBlock - 1) / layout.sectorsPerBlock > dyn.maxTableEntries) {
        // The sizes are already filled in here, so they are cleared again to keep a refused layout
        // empty.
        layout = VhdSourceLayout{};
        return header;
    }
    // Each block on disk starts with a bitmap of one bit per sector, padded to whole sectors. A 2
    // MiB block has 4096 sectors, hence 512 bytes of bits and a bitmapSize of 512; a 4 MiB block
    // needs 1024.
    layout.bitmapSize = ((layout.sectorsPerBlock + 7) / 8 + 511) / 512 * 512;
    layout.table.resize(dyn.maxTableEntries);
    const auto* p = reinterpret_cast<const unsigned char*>(head.data() + dyn.tableOffset);
    for (uint32_t i = 0; i < dyn.maxTableEntries; ++i)
        layout.table[i] = support::load_be32(p + 4 * i);
    return nullptr;
}

// Constructor and destructor are defined here because the header only forward-declares
// aws::S3Client, and unique_ptr needs the complete type to delete it.
WrapperS3::WrapperS3() = default;
WrapperS3::~WrapperS3() = default;

bool WrapperS3::initS3Client(const std::string& accessKeyId, const std::string& secretKey, const std::string& region)
{
    aws::ClientConfiguration config;
    config.scheme = "https";
    config.region = region;
    config.endpointOverride = m_endpoint;
    config.caFile = m_caFile;
    if (m_requestTimeoutMs)
        config.requestTimeoutMs = m_requestTimeoutMs;
    m_region = region;
    m_s3 = std::make_unique<aws::S3Client>(aws::Credentials{accessKeyId, secretKey}, config);
    report_error(LogLevel::Info, -1, "INFO: WrapperS3::initS3Client: Created S3 client in %s region", region.c_str());
    return true;
}

bool WrapperS3::checkClient(const char* operation)
{
    if (m_s3)
        return true;
    m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_INIT");
    report_error(LogLevel::Error, -1, "ERROR: WrapperS3::%s: Don't initialized S3 client", operation);
    return false;
}

bool WrapperS3::initInput(const std::string& key)
{
    if (!checkClient("initInput"))
        return false;
    m_key = key;
    ++m_requests;
    // Both ends of the range are inclusive, so this asks for bytes 0 to 1048575. The footer copy,
    // the dynamic header and the whole table have to fit in them.
    auto head = m_s3->GetObject(m_bucket, m_key, std::make_pair(uint64_t(0), kHeadBytes - 1));
    if (!head.IsSuccess()) {
        m_lastError = head.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: WrapperS3::initInput: GetObject is fail - %s", m_lastError.c_str());
        return false;
    }
    if (const char* phrase = ParseVhdSource(head.GetResult(), m_layout)) {
        m_lastError = PhraseText(phrase);
        report_error(LogLevel::Error, -1, "ERROR: WrapperS3::initInput: %s", m_lastError.c_str());
        return false;
    }
    // CacheBlock fills this buffer without resizing it, so it must have the size of a block before
    // the first call.
    m_block.assign(m_layout.blockSize, 0);
    m_cachedZero = true;
    m_cachedBlock = 0;
    // read loads a block only when its number differs from m_cachedBlock, which starts at 0, so
    // block 0 has to be loaded here.
    return CacheBlock(0);
}

// Makes the given block the cached one. The buffer, the zero flag and the block number change only
// on success, so after a failure they still describe the previous block.
bool WrapperS3::CacheBlock(uint64_t block)
{
    if (block >= m_layout.table.size()) {
        m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        report_error(LogLevel::Error, -1, "ERROR: WrapperS3::CacheBlock: block %llu is outside the table",
                     static_cast<unsigned long long>(block));
        return false;
    }
    uint32_t entry = m_layout.table[block];
    // A block without data costs no request.
    if (entry == VHD_UNUSED_BLOCK) {
        std::fill(m_block.begin(), m_block.end(), 0);
        m_cachedZero = true;
        m_cachedBlock = block;
        return true;
    }
    // A table entry is the sector where the block's bitmap starts, and the data follows the
    // bitmap. With entry 3 and a 512-byte bitmap, the data starts at 3 * 512 + 512 = 2048.
    uint64_t start = uint64_t(entry) * 512 + m_layout.bitmapSize;
    ++m_requests;
    auto data = m_s3->GetObject(m_bucket, m_key, std::make_pair(start, start + m_layout.blockSize - 1));
    if (!data.IsSuccess()) {
        m_lastError = data.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: WrapperS3::CacheBlock: GetObject is fail - %s", m_lastError.c_str());
        return false;
    }
    const std::string& bytes = data.GetResult();
    // A short object (the last block cut off) reads as zeros beyond its end.
    size_t n = std::min<size_t>(bytes.size(), m_block.size());
    std::memcpy(m_block.data(), bytes.data(), n);
    std::fill(m_block.begin() + static_cast<std::ptrdiff_t>(n), m_block.end(), 0);
    m_cachedZero = std::all_of(m_block.begin(), m_block.end(), [](uint8_t b) { return b == 0; });
    m_cachedBlock = block;
    return true;
}

// Fills buffer with count * 512 bytes. allZero may be null; it is set only on success, and to true
// when count is 0. After a failure the buffer may hold the sectors copied so far.
bool WrapperS3::read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    if (!checkClient("read"))
        return false;
    if (m_layout.sectorsPerBlock == 0) {
        m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_INIT");
        return false;
    }
    bool zero = true;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t s = firstSector + i;
        uint64_t block = s / m_layout.sectorsPerBlock;
        uint64_t offset = s % m_layout.sectorsPerBlock;
        // Sectors read in order cause at most one request per block; jumping between blocks
        // fetches them again, as only one is kept.
        if (block != m_cachedBlock && !CacheBlock(block))
            return false;
        uint8_t* sector = out + uint64_t(i) * 512;
        if (m_cachedZero) {
            std::memset(sector, 0, 512);
        } else {
            std::memcpy(sector, m_block.data() + offset * 512, 512);
            // Once a sector with data is found the answer is settled, and later sectors are copied
            // without being scanned.
            if (zero)
                zero = std::all_of(sector, sector + 512, [](uint8_t b) { return b == 0; });
        }
    }
    if (allZero)
        *allZero = zero;
    return true;
}

bool WrapperS3::initOutput(const std::string& key, uint64_t sizeInSectors)
{
    if (!checkClient("initOutput"))
        return false;
    m_key = key;
    m_layout = VhdSourceLayout{};
    m_layout.sizeInSectors = sizeInSectors;
    auto upload = m_s3->CreateMultipartUpload(m_bucket, m_key, "application/octet-stream");
    if (!upload.IsSuccess()) {
        m_lastError = upload.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: WrapperS3::initOutput: CreateMultipartUpload is fail - %s",
                     m_lastError.c_str());
        return false;
    }
    m_uploadId = upload.GetResult();
    m_parts.clear();
    m_partBuffer.clear();
    m_partCounter = 0;
    return true;
}

// Sends the buffer as the next part. On failure the part number is not used up, so that
// the next try sends the same number again.
bool WrapperS3::sendPart(const char* operation)
{
    int number = m_partCounter + 1;
    auto part = m_s3->UploadPart(m_bucket, m_key, number, m_uploadId, m_partBuffer);
    if (!part.IsSuccess()) {
        m_lastError = part.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: WrapperS3::%s: UploadPart is fail - %s", operation,
                     m_lastError.c_str());
        return false;
    }
    m_partCounter = number;
    // Parts are added in ascending number, the order S3 demands when the upload is completed.
    m_parts.emplace_back(number, part.GetResult());
    m_partBuffer.clear();
    return true;
}

bool WrapperS3::write(const void* data, uint32_t count)
{
    if (!checkClient("write"))
        return false;
    size_t before = m_partBuffer.size();
    // One allocation for the part: growing by doubling would hold up to twice its size.
    if (m_partBuffer.capacity() < m_partThreshold)
        m_partBuffer.reserve(m_partThreshold + size_t(count) * 512);
    m_partBuffer.append(static_cast<const char*>(data), size_t(count) * 512);
    // The threshold must be exceeded, not just reached: a buffer of exactly m_partThreshold bytes
    // waits for the next write.
    if (m_partBuffer.size() > m_partThreshold && !sendPart("write")) {
        // The caller repeats a failed write with the same data: keep it out of the buffer, so
        // that the chunk is stored once.
        m_partBuffer.resize(before);
        return false;
    }
    return true;
}

// Sends the remaining data with the footer as the last part, so that part is never empty. The disk
// size in the footer comes from initOutput, not from the bytes written, so the caller must have
// written exactly that many sectors.
bool WrapperS3::flush()
{
    if (!checkClient("flush"))
        return false;
    VHD_FOOTER footer;
    BuildVhdFooter(&footer, m_layout.sizeInSectors);
    footer.diskType = VHD_DISK_FIXED;
    footer.dataOffset = VHD_NO_DATA_OFFSET;
    // The checksum covers the type and offset set above, so it is computed after them, from a
    // zeroed field, and before the swap to disk byte order.
    footer.checksum = 0;
    footer.checksum = VhdFooterChecksum(footer);
    SwapVhdFooter(&footer);
    m_partBuffer.append(reinterpret_cast<const char*>(&footer), sizeof footer);
    if (!sendPart("flush")) {
        // S3 keeps the parts of an unfinished upload until it is aborted. Unlike a failed write,
        // this is not to be repeated: output has to begin again with initOutput.
        abort();
        return false;
    }
    auto done = m_s3->CompleteMultipartUpload(m_bucket, m_key, m_uploadId, m_parts);
    if (!done.IsSuccess()) {
        m_lastError = done.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: WrapperS3::flush: CompleteMultipartUpload is fail - %s",
                     m_lastError.c_str());
        return false;
    }
    return true;
}

bool WrapperS3::abort()
{
    if (!checkClient("abort"))
        return false;
    // The upload is found by bucket, key and id together, so m_bucket and m_key must still be
    // those initOutput used.
    auto aborted = m_s3->AbortMultipartUpload(m_bucket, m_key, m_uploadId);
    if (!aborted.IsSuccess()) {
        m_lastError = aborted.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: WrapperS3::abort: AbortMultipartUpload is fail - %s",
                     m_lastError.c_str());
        return false;
    }
    return true;
}

bool WrapperS3::deleteBucket()
{
    if (!checkClient("deleteBucket"))
        return false;
    return awsquery::DeleteBucketWithObjects(*m_s3, m_bucket, "WrapperS3", m_lastError);
}
