// The bytes of one virtual disk in one S3 object: a dynamic VHD read block by block with
// ranged requests (the source of an export), or a fixed VHD written as a multipart upload.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace aws {
class S3Client;
}

// Where the parts of a dynamic VHD lie, read from the first MiB of its object.
struct VhdSourceLayout {
    uint64_t sizeInSectors = 0;
    uint32_t blockSize = 0;
    uint32_t sectorsPerBlock = 0;
    uint32_t bitmapSize = 0;
    std::vector<uint32_t> table; // host order; 0xFFFFFFFF: no data
};

// Reads the footer copy at 0, the dynamic header and the block table from head (the
// object's first bytes). Every offset and size is checked against head and against the
// format's limits; on refusal the phrase id of the reason is returned, else null.
const char* ParseVhdSource(const std::string& head, VhdSourceLayout& layout);

class WrapperS3 {
public:
    static constexpr uint64_t kHeadBytes = 1048576;

    WrapperS3();
    virtual ~WrapperS3();
    WrapperS3(const WrapperS3&) = delete;
    WrapperS3& operator=(const WrapperS3&) = delete;

    bool initS3Client(const std::string& accessKeyId, const std::string& secretKey, const std::string& region);
    bool initInput(const std::string& key);
    bool read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero);
    bool CacheBlock(uint64_t block);
    std::string getLastError() const { return m_lastError; }

    bool initOutput(const std::string& key, uint64_t sizeInSectors);
    bool write(const void* data, uint32_t count);
    bool flush();
    bool abort();
    // Deletes every object of m_bucket (all pages of the listing), then the bucket.
    bool deleteBucket();
    // A part is sent once more than this many bytes are buffered (default 250 MiB).
    void setPartThreshold(uint64_t bytes) { m_partThreshold = bytes; }
    static constexpr uint64_t kPartThreshold = 262144000;
    const std::vector<std::pair<int, std::string>>& completedParts() const { return m_parts; }

    uint64_t sizeInSectors() const { return m_layout.sizeInSectors; }
    // The emulator of the tests ("http://127.0.0.1:port"); set before initS3Client.
    void setEndpoint(const std::string& endpointOverride, const std::string& caFile = "")
    {
        m_endpoint = endpointOverride;
        m_caFile = caFile;
    }
    // How long a request may wait for its answer, in ms (0: the client's own
    // default); set before initS3Client. A slow emulator needs longer.
    void setRequestTimeout(unsigned ms) { m_requestTimeoutMs = ms; }
    // Ranged requests sent so far.
    uint64_t requestCount() const { return m_requests; }

    std::string m_bucket;

private:
    bool checkClient(const char* operation);
    bool sendPart(const char* operation);

    std::string m_region;
    std::unique_ptr<aws::S3Client> m_s3;
    std::string m_key;
    VhdSourceLayout m_layout;
    uint64_t m_cachedBlock = 0;
    std::vector<uint8_t> m_block;
    bool m_cachedZero = false;
    std::string m_lastError;
    std::string m_endpoint;
    std::string m_caFile;
    unsigned m_requestTimeoutMs = 0;
    uint64_t m_requests = 0;
    std::string m_uploadId;
    std::vector<std::pair<int, std::string>> m_parts;
    std::string m_partBuffer;
    int m_partCounter = 0;
    uint64_t m_partThreshold = kPartThreshold;
};
