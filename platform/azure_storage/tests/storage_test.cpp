// The page-blob client against the storage emulator (HTTPS with the test CA):
// the emulator checks every Shared Key signature and the SAS.
#include "AzuritePeer.h"

#include "azure_storage/storage.h"
#include "httpfake/server.h"

#define _TURN_OFF_PLATFORM_STRING // cpprest's U() macro collides with the test framework
#include <cpprest/http_client.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace azure::storage;

namespace {

// One emulator serves the whole suite, since starting it can take seconds. The tests share its
// store and therefore use containers of different names.
class Storage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        peer = new azuritetest::AzuritePeer;
        // A test cannot be skipped or failed from here on its own account, so the outcome is left
        // in peer for SetUp to report.
        if (!peer->start())
            return;
        // Set after start(), which holds a setting of the same variable while it probes the
        // emulator. This one lasts until the suite ends.
        caFile = new w32::testing::ScopedEnv("SSL_CERT_FILE", httpfake::TestCa::Get().caFile);
    }
    static void TearDownTestSuite()
    {
        // caFile is still null if the emulator did not start, and deleting null does nothing.
        // Deleting peer stops the emulator and drops its store.
        delete caFile;
        caFile = nullptr;
        delete peer;
        peer = nullptr;
    }
    void SetUp() override
    {
        // A zero port means there is no emulator to talk to. A missing installation skips the
        // test, while an emulator that failed to start fails it.
        if (!peer->port()) {
            if (peer->missing())
                GTEST_SKIP() << peer->error();
            FAIL() << peer->error();
        }
    }
    static cloud_blob_container Container(const std::string& name)
    {
        return cloud_storage_account::parse(peer->connectionString())
            .create_cloud_blob_client()
            .get_container_reference(name);
    }
    static azuritetest::AzuritePeer* peer;
    static w32::testing::ScopedEnv* caFile; // the test CA for the storage client
};
azuritetest::AzuritePeer* Storage::peer = nullptr;
w32::testing::ScopedEnv* Storage::caFile = nullptr;

// Bytes from 1 to 251, never 0, so written data cannot be confused with unwritten pages, which
// read as zeros. The pattern repeats every 251 bytes, which does not divide 512, so a page stored
// in the wrong place shows up.
std::vector<unsigned char> Pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 31 + seed) % 251 + 1);
    return v;
}

} // namespace

TEST(ConnectionString, Parts)
{
    // Without BlobEndpoint the address is put together from protocol, account name and the default
    // suffix.
    const auto account =
        cloud_storage_account::parse("DefaultEndpointsProtocol=https;AccountName=acct1;AccountKey=a2V5");
    EXPECT_EQ(account.blob_endpoint(), "https://acct1.blob.core.windows.net");
    EXPECT_EQ(account.account_name(), "acct1");
    EXPECT_EQ(
        cloud_storage_account::parse("AccountName=a;AccountKey=a2V5;EndpointSuffix=core.example.net").blob_endpoint(),
        "https://a.blob.core.example.net");
    // Blanks around keys and values are dropped, as are the empty part after the last ";" and the
    // endpoint's final "/".
    EXPECT_EQ(cloud_storage_account::parse(" AccountName = a ; AccountKey=a2V5;BlobEndpoint=http://127.0.0.1:9/a/;")
                  .blob_endpoint(),
              "http://127.0.0.1:9/a");
    // Each text is valid but for one defect, so it gets as far as the check it is meant for.
    const struct {
        const char* text;
        const char* reason;
    } refused[] = {
        {"AccountKey=a2V5", "AccountName is missing"},
        {"AccountName=a/b;AccountKey=a2V5", "AccountName is not"},
        {"AccountName=a", "AccountKey is missing"},
        {"AccountName=a;AccountKey=@@secret@@", "AccountKey is not Base64"},
        {"AccountName=a;AccountKey=a2V5;DefaultEndpointsProtocol=ftp", "neither https nor http"},
        {"AccountName=a;AccountKey=a2V5;BlobEndpoint=file:///x", "not an HTTP address"},
        {"AccountName=a;=x;AccountKey=a2V5", "without a key"},
    };
    for (const auto& c : refused) {
        try {
            cloud_storage_account::parse(c.text);
            // Reached only if parse accepted the text. It records a failure without throwing, so
            // the remaining cases still run.
            ADD_FAILURE() << c.text;
        } catch (const storage_exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            // One of the bad keys contains this word, so the check shows that a rejected key is
            // not repeated in the message.
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
}

TEST(SharedKey, CanonicalisedHeadersAndQuery)
{
    // The string to sign orders x-ms- headers and query names, lower-cases
    // them, joins repeated query values and leaves a zero length empty; two
    // requests that differ only in that order sign alike.
    account_info a{"https://x", "acct", {1, 2, 3}};
    // Both calls should sign a string ending in
    // "x-ms-date:d\nx-ms-version:v\n/acct/c/b\nb:1,2\ncomp:page". This one has blanks, mixed case
    // and a zero length to normalise; the next has no length at all.
    const auto one = SharedKeyAuthorization(a, "PUT", "/acct/c/b", {{"comp", "page"}, {"B", "2"}, {"b", "1"}},
                                            {{"x-ms-version", "v"}, {"X-Ms-Date", " d "}, {"content-length", "0"}});
    const auto two = SharedKeyAuthorization(a, "PUT", "/acct/c/b", {{"b", "1"}, {"B", "2"}, {"comp", "page"}},
                                            {{"x-ms-date", "d"}, {"x-ms-version", "v"}});
    EXPECT_EQ(one, two);
    EXPECT_EQ(one.rfind("SharedKey acct:", 0), 0u);
    // The counterpart: leaving out the version header and the b values must change the signature,
    // or the equality above would prove nothing.
    EXPECT_NE(one, SharedKeyAuthorization(a, "PUT", "/acct/c/b", {{"comp", "page"}}, {{"x-ms-date", "d"}}));
}

TEST_F(Storage, PageBlobLifeCycle)
{
    const auto container = Container("disks");
    EXPECT_FALSE(container.exists());
    // The first call creates the container and the second meets a 409, which must come back as
    // false, not as an exception.
    EXPECT_TRUE(container.create_if_not_exists());
    EXPECT_FALSE(container.create_if_not_exists());
    EXPECT_TRUE(container.exists());

    // The space has to be encoded and the slash kept. If URL and signature disagreed on either,
    // the emulator would refuse the requests below.
    const auto blob = container.get_page_blob_reference("vm 1/disk.vhd");
    EXPECT_FALSE(blob.exists());
    // 1 MiB plus one page, so the last page begins exactly at 1 MiB, where the tail is written
    // later.
    blob.create((1u << 20) + 512);
    EXPECT_TRUE(blob.exists());
    EXPECT_EQ(blob.size(), (1u << 20) + 512);
    EXPECT_TRUE(blob.download_page_ranges().empty());

    const auto head = Pattern(8192, 1), tail = Pattern(512, 7);
    auto stream = blob.open_write();
    // Leaves the first eight pages unwritten. The 8192 bytes then cover 4096 to 12287, and tell()
    // gives 12288, the next position.
    stream->seek(4096);
    stream->write(head.data(), head.size());
    EXPECT_EQ(stream->tell(), 4096u + 8192u);
    stream->seek(1u << 20);
    stream->write(tail.data(), tail.size());
    stream->close();
    // The data and position would be acceptable, so only the closed state can cause the exception.
    EXPECT_THROW(stream->write(tail.data(), tail.size()), storage_exception);

    // Range ends are inclusive: 4096 to 12287 and 1048576 to 1049087. The gap between the two
    // writes must not be listed.
    EXPECT_EQ(blob.download_page_ranges(),
              (std::vector<page_range>{{4096, 4096 + 8191}, {1u << 20, (1u << 20) + 511}}));
    EXPECT_EQ(blob.download_range(4096, 8192), head);
    // A page never written reads as zeros instead of failing.
    EXPECT_EQ(blob.download_range(0, 512), std::vector<unsigned char>(512, 0));
    EXPECT_EQ(blob.download_range(1u << 20, 512), tail);

    // The read SAS lets a request without the key read the blob; a changed signature is refused.
    const std::string sas = blob.get_read_sas(std::time(nullptr) + 3600);
    // Equal positions mean that the permission value starts with "r".
    EXPECT_EQ(sas.find("sp=r"), sas.find("sp="));
    // A client of the library itself, with no account key, so the SAS is all that can grant
    // access. It checks that uri() and get_read_sas() fit together.
    web::http::client::http_client plain(web::uri(blob.uri() + "?" + sas));
    auto reply = plain.request(web::http::methods::GET).get();
    EXPECT_EQ(reply.status_code(), 200);
    EXPECT_EQ(reply.extract_vector().get().size(), (1u << 20) + 512);
    const std::string forged = azuritetest::ForgeSasSignature(sas);
    // If the replacement equalled the real signature, the 403 expected below would test nothing.
    ASSERT_NE(forged, sas);
    web::http::client::http_client refused(web::uri(blob.uri() + "?" + forged));
    EXPECT_EQ(refused.request(web::http::methods::GET).get().status_code(), 403);

    blob.delete_blob();
    EXPECT_FALSE(blob.exists());
    container.delete_container();
    EXPECT_FALSE(container.exists());
}

TEST_F(Storage, LargeWritesAreSplitAndMisalignedOnesRefused)
{
    const auto container = Container("split");
    container.create_if_not_exists();
    const auto blob = container.get_page_blob_reference("big");
    // 6 MiB leaves room for the 5 MiB written below, so the split is what is tested, not the
    // blob's end.
    blob.create(6u << 20);
    const auto data = Pattern(5u << 20, 3);
    auto stream = blob.open_write();
    stream->write(data.data(), data.size()); // 4 MiB + 1 MiB
    // Reads across the 4 MiB boundary in one piece, so a second part written at a wrong offset
    // would show.
    EXPECT_EQ(blob.download_range(0, data.size()), data);
    // Four refusals, one rule each: a length of 100, an offset of 100, whole pages but one beyond
    // the limit, and a size of 1000, which leaves 488 over. They are thrown before a request is
    // sent.
    EXPECT_THROW(blob.upload_pages(data.data(), 100, 0), storage_exception);
    EXPECT_THROW(blob.upload_pages(data.data(), 512, 100), storage_exception);
    EXPECT_THROW(blob.upload_pages(data.data(), kMaxPageWrite + 512, 0), storage_exception);
    EXPECT_THROW(blob.create(1000), storage_exception);
    container.delete_container();
}

TEST_F(Storage, ServiceErrorsCarryStatusAndCodeButNoKey)
{
    const auto container = Container("errors");
    container.create_if_not_exists();
    const auto blob = container.get_page_blob_reference("missing");
    try {
        // size() allows for no error status, so a missing blob throws here, where exists() would
        // return false.
        blob.size();
        ADD_FAILURE();
    } catch (const storage_exception& e) {
        EXPECT_EQ(e.http_status(), 404);
    }
    try {
        blob.delete_blob();
        ADD_FAILURE();
    } catch (const storage_exception& e) {
        EXPECT_EQ(e.http_status(), 404);
        // Unlike the HEAD request of size(), a failed DELETE can carry XML, from which Send takes
        // the code before it tries the header.
        EXPECT_EQ(e.error_code(), "BlobNotFound");
    }
    // A wrong key: the emulator refuses the signature.
    const std::string wrong = "DefaultEndpointsProtocol=https;AccountName=" + peer->account() +
                              ";AccountKey=d3Jvbmcga2V5IHdyb25nIGtleQ==;BlobEndpoint=" + peer->blobEndpoint();
    try {
        // exists() accepts only 404 as an answer, so the 403 for a bad signature must throw and
        // not read as "no such container".
        cloud_storage_account::parse(wrong).create_cloud_blob_client().get_container_reference("errors").exists();
        ADD_FAILURE();
    } catch (const storage_exception& e) {
        EXPECT_EQ(e.http_status(), 403);
        // Neither the key used for signing nor the account's real one may appear in the message,
        // even though it quotes the service's own text.
        EXPECT_EQ(std::string(e.what()).find("d3Jvbmcga2V5"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find(peer->key()), std::string::npos);
    }
    // No server: the failure names no address of a secret.
    try {
        // Port 1 of the local host is expected to have no listener, so the connection fails before
        // any HTTP answer.
        cloud_storage_account::parse("AccountName=a;AccountKey=a2V5;BlobEndpoint=https://127.0.0.1:1/a")
            .create_cloud_blob_client()
            .get_container_reference("x")
            .exists();
        ADD_FAILURE();
    } catch (const storage_exception& e) {
        // Status 0 marks a failure without an answer. AzuritePeer::start() relies on it to keep
        // waiting instead of giving up.
        EXPECT_EQ(e.http_status(), 0);
        EXPECT_NE(std::string(e.what()).find("no reply"), std::string::npos);
    }
    container.delete_container();
}
