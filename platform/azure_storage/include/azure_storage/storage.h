// The page-blob subset of the cloud storage client that the Azure disk
// endpoint uses, over the blob service's REST interface (cpprestsdk's HTTP
// client, requests signed with the account's Shared Key, HMAC-SHA256).
// Every call is synchronous; a failure throws storage_exception, whose text
// never holds the account key or a signature. HTTPS certificates are checked
// (OpenSSL's default paths; SSL_CERT_FILE moves them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace azure::storage {

class storage_exception : public std::runtime_error {
public:
    storage_exception(const std::string& what, int status = 0, std::string code = {})
        : std::runtime_error(what), m_status(status), m_code(std::move(code))
    { }
    // The HTTP status of the reply (0: no reply) and the service's error code.
    int http_status() const { return m_status; }
    const std::string& error_code() const { return m_code; }

private:
    int m_status;
    std::string m_code;
};

// The service version every request names.
inline constexpr const char* kServiceVersion = "2020-10-02";
// The largest page write of one request.
inline constexpr std::size_t kMaxPageWrite = 4u << 20;
inline constexpr std::size_t kPageSize = 512;

struct page_range {
    std::uint64_t start = 0, end = 0; // inclusive byte offsets
    bool operator==(const page_range&) const = default;
};

// What a request needs: the blob endpoint (no trailing "/"), the account's
// name and its decoded key.
struct account_info {
    std::string blob_endpoint, name;
    std::vector<unsigned char> key;
};

class cloud_blob_container;
class cloud_page_blob;

class cloud_blob_client {
public:
    explicit cloud_blob_client(std::shared_ptr<const account_info> account) : m_account(std::move(account)) { }
    cloud_blob_container get_container_reference(const std::string& name) const;
    const std::string& endpoint() const { return m_account->blob_endpoint; }

private:
    std::shared_ptr<const account_info> m_account;
};

class cloud_storage_account {
public:
    // "Key=value" pairs separated by ";": DefaultEndpointsProtocol (https or
    // http), AccountName, AccountKey (Base64), and optionally EndpointSuffix
    // (default "core.windows.net") or BlobEndpoint (a full URL, as an emulator
    // needs). A malformed text throws storage_exception (naming the key at
    // fault, never its value).
    static cloud_storage_account parse(const std::string& connection_string);
    cloud_blob_client create_cloud_blob_client() const { return cloud_blob_client(m_account); }
    const std::string& blob_endpoint() const { return m_account->blob_endpoint; }
    const std::string& account_name() const { return m_account->name; }

private:
    std::shared_ptr<const account_info> m_account;
};

class cloud_blob_container {
public:
    cloud_blob_container(std::shared_ptr<const account_info> account, std::string name)
        : m_account(std::move(account)), m_name(std::move(name))
    { }
    const std::string& name() const { return m_name; }
    bool exists() const;
    // True when this call created it.
    bool create_if_not_exists() const;
    void delete_container() const;
    cloud_page_blob get_page_blob_reference(const std::string& name) const;

private:
    std::shared_ptr<const account_info> m_account;
    std::string m_name;
};

class page_blob_ostream;

class cloud_page_blob {
public:
    cloud_page_blob(std::shared_ptr<const account_info> account, std::string container, std::string name)
        : m_account(std::move(account)), m_container(std::move(container)), m_name(std::move(name))
    { }
    const std::string& name() const { return m_name; }
    // The blob's address without a query.
    std::string uri() const;

    bool exists() const;
    // A page blob of size bytes (a multiple of 512), all zeros; replaces one
    // that exists.
    void create(std::uint64_t size) const;
    // Put Page: length bytes (a multiple of 512, at most kMaxPageWrite) at
    // offset (a multiple of 512).
    void upload_pages(const unsigned char* data, std::size_t length, std::uint64_t offset) const;
    // The ranges that hold written pages.
    std::vector<page_range> download_page_ranges() const;
    // The blob's length in bytes.
    std::uint64_t size() const;
    // length bytes from offset (a ranged read).
    std::vector<unsigned char> download_range(std::uint64_t offset, std::size_t length) const;
    void delete_blob() const;
    // A writer that sends each write as Put Page requests at its position.
    std::shared_ptr<page_blob_ostream> open_write() const;
    // A service SAS that lets its bearer read the blob until expiry (seconds
    // since the epoch): the query text, without "?".
    std::string get_read_sas(std::int64_t expiry) const;

private:
    std::shared_ptr<const account_info> m_account;
    std::string m_container, m_name;
};

class page_blob_ostream {
public:
    explicit page_blob_ostream(cloud_page_blob blob) : m_blob(std::move(blob)) { }
    bool is_open() const { return m_open; }
    void seek(std::uint64_t position) { m_position = position; }
    std::uint64_t tell() const { return m_position; }
    // Pages at the position, which moves past them; one request per 4 MiB.
    void write(const unsigned char* data, std::size_t length);
    void close() { m_open = false; }

private:
    cloud_page_blob m_blob;
    std::uint64_t m_position = 0;
    bool m_open = true;
};

// Shared Key authorisation of one request (exposed for tests): the
// Authorization header's value for the method, the canonical resource
// ("/account/path", the path as sent), the query pairs (decoded), and the
// standard and x-ms- headers (lower-case names).
std::string SharedKeyAuthorization(const account_info& account, const std::string& method,
                                   const std::string& canonical_path,
                                   const std::vector<std::pair<std::string, std::string>>& query,
                                   const std::vector<std::pair<std::string, std::string>>& headers);

} // namespace azure::storage
