// The WinINet subset against the fake HTTPS server: a resource larger than
// several read windows streamed in odd pieces, moves of the read position, a
// server without ranges, error replies, the failures of each step and the
// texts of the error codes.
#include <wininet.h>
#include <wmi/messages.h>

#include "httpfake/server.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

using httpfake::Request;
using httpfake::Response;
using httpfake::Server;
using httpfake::TestCa;

namespace {

// Byte i is i * 131 plus i / 4099, modulo 256. The first term alone repeats after 256 bytes, so
// data taken from the wrong window could still compare equal; the second term shifts the pattern
// every 4099 bytes. At 4194304, the start of the second window, the first term gives 0 again but
// the second gives 1023 & 0xFF = 255, where byte 0 of the resource is 0.
std::string Resource(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + i / 4099) & 0xFF);
    return s;
}

// A resource served with ranges ("bytes=a-b", as the blob service does).
Response Ranged(const std::string& data, const Request& r)
{
    const std::string range = r.header("range");
    // rfind with position 0 tests for a prefix only. A request without a byte range gets the whole
    // resource with status 200.
    if (range.rfind("bytes=", 0) != 0)
        return Response{200, data, "application/octet-stream", {}};
    // stoull stops at the '-', so "bytes=4194304-8388607" yields 4194304 here and 8388607 below.
    // Both ends must be present: an open range such as "bytes=5-" would make the second stoull
    // throw.
    const unsigned long long first = std::stoull(range.substr(6));
    unsigned long long last = std::stoull(range.substr(range.find('-') + 1));
    // This has to come before the clamp: for empty data even first = 0 is out of range, and
    // data.size() - 1 would wrap around.
    if (first >= data.size())
        return Response{416, "", "application/xml", {{"Content-Range", "bytes */" + std::to_string(data.size())}}};
    // The last window may reach past the end. With 8392705 bytes, a request for 8388608-12582911
    // is cut to 8392704 and returns 4097 bytes.
    last = std::min<unsigned long long>(last, data.size() - 1);
    return Response{206,
                    data.substr(first, last - first + 1),
                    "application/octet-stream",
                    {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                           std::to_string(data.size())}}};
}

// Each test gets its own server and session. The tests build their URLs from the running server's
// port, so Url and Open are usable only after SetUp has started it.
class WinInet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (TestCa::Get().caFile.empty())
            GTEST_SKIP() << "no test CA (the openssl program is missing)";
        // The variable is set before the session is opened and stays set until the fixture is
        // destroyed, which is after TearDown.
        caFile = std::make_unique<w32::testing::ScopedEnv>("SSL_CERT_FILE", TestCa::Get().caFile);
        ASSERT_TRUE(server.start());
        session = InternetOpenW(L"DuxConvertor", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp skipped the test or failed early, and then there is no
        // session to close.
        if (session) {
            EXPECT_TRUE(InternetCloseHandle(session));
        }
        server.stop();
    }
    std::wstring Url(const std::string& path) const
    {
        const std::string u = "https://127.0.0.1:" + std::to_string(server.port()) + path;
        // Widens byte by byte, which is correct only for ASCII paths.
        return std::wstring(u.begin(), u.end());
    }
    // Returns null on failure, with the reason in GetLastError. The caller closes the handle. The
    // flags keep a cache from answering in place of the server, whose request log is checked.
    HINTERNET Open(const std::string& path)
    {
        return InternetOpenUrlW(session, Url(path).c_str(), nullptr, 0,
                                INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    }
    // A successful read of zero bytes marks the end. A failed read ends the loop in the same way,
    // so callers detect it only by comparing the content.
    static std::string ReadAll(HINTERNET file, DWORD piece)
    {
        std::string out, buffer(piece, '\0');
        DWORD got = 0;
        while (InternetReadFile(file, buffer.data(), piece, &got) && got)
            out.append(buffer, 0, got);
        return out;
    }
    // Asks twice: first without a buffer to learn the size in bytes, then for the text. The
    // successful call reports the length without the terminator, so the final resize drops it.
    static std::wstring ContentLength(HINTERNET file)
    {
        DWORD bytes = 0;
        EXPECT_FALSE(HttpQueryInfoW(file, HTTP_QUERY_CONTENT_LENGTH, nullptr, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        std::wstring text(bytes / sizeof(wchar_t), L'\0');
        EXPECT_TRUE(HttpQueryInfoW(file, HTTP_QUERY_CONTENT_LENGTH, text.data(), &bytes, nullptr));
        text.resize(bytes / sizeof(wchar_t));
        return text;
    }
    Server server;
    HINTERNET session = nullptr;
    std::unique_ptr<w32::testing::ScopedEnv> caFile; // the test CA for the client
};

TEST_F(WinInet, StreamsAResourceInRangedWindows)
{
    // Two full windows and a tail of 4097 bytes, 8392705 in all, so three requests are needed.
    const std::string data = Resource(2 * INTERNET_READ_WINDOW + 4097);
    server.route("GET", "/disk?sv=1&sig=x", [&](const Request& r) { return Ranged(data, r); });
    HINTERNET file = Open("/disk?sv=1&sig=x");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ContentLength(file), std::to_wstring(data.size()));
    DWORD status = 0, length = sizeof status;
    EXPECT_TRUE(HttpQueryInfoW(file, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr));
    EXPECT_EQ(status, 200u); // the whole resource's status, though read in ranges
    // The piece size does not divide the window: the fifth piece starts at 4000012 and runs across
    // the boundary at 4194304.
    EXPECT_EQ(ReadAll(file, 1000003), data);

    // Every request asked for one window, with the agent; nothing read twice.
    const auto log = server.log();
    // The log is taken before the position moves below, which may cause further requests. Three
    // entries also show that neither opening nor finding the end cost an extra one.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].header("range"), "bytes=0-4194303");
    EXPECT_EQ(log[1].header("range"), "bytes=4194304-8388607");
    EXPECT_EQ(log[0].header("user-agent"), "DuxConvertor");

    // Moves of the position: back into an earlier window, past 4 GiB never reached.
    EXPECT_EQ(InternetSetFilePointer(file, 12345, nullptr, FILE_BEGIN, 0), 12345u);
    std::string piece(700, '\0');
    DWORD got = 0;
    ASSERT_TRUE(InternetReadFile(file, piece.data(), 700, &got));
    // Passes only if all 700 bytes came, since the expected side has that length.
    EXPECT_EQ(piece.substr(0, got), data.substr(12345, 700));
    EXPECT_EQ(InternetSetFilePointer(file, -10, nullptr, FILE_END, 0), DWORD(data.size() - 10));
    ASSERT_TRUE(InternetReadFile(file, piece.data(), 700, &got));
    EXPECT_EQ(got, 10u);
    // Reading at the end succeeds with a count of zero; it is not an error.
    ASSERT_TRUE(InternetReadFile(file, piece.data(), 700, &got));
    EXPECT_EQ(got, 0u);
    // A position before the start is refused.
    EXPECT_EQ(InternetSetFilePointer(file, -1, nullptr, FILE_BEGIN, 0), INVALID_SET_FILE_POINTER);
    EXPECT_TRUE(InternetCloseHandle(file));
}

TEST_F(WinInet, AServerWithoutRangesAndEmptyResources)
{
    const std::string data = Resource(70000);
    server.route("GET", "/whole", [&](const Request&) { return Response{200, data, "application/octet-stream", {}}; });
    server.route("GET", "/empty", [&](const Request& r) { return Ranged("", r); });
    HINTERNET file = Open("/whole");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ContentLength(file), L"70000");
    // The server ignores ranges, so the client itself has to leave out the first 100 bytes of the
    // reply.
    EXPECT_EQ(InternetSetFilePointer(file, 100, nullptr, FILE_BEGIN, 0), 100u);
    EXPECT_EQ(ReadAll(file, 333), data.substr(100));
    InternetCloseHandle(file);

    file = Open("/empty");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ContentLength(file), L"0");
    EXPECT_EQ(ReadAll(file, 512), "");
    InternetCloseHandle(file);
}

TEST_F(WinInet, ErrorRepliesAndFailures)
{
    server.route("GET", "/gone", [](const Request&) {
        return Response{404, "<Error><Code>BlobNotFound</Code></Error>", "application/xml", {}};
    });
    HINTERNET file = Open("/gone");
    ASSERT_NE(file, nullptr); // an HTTP error is a reply, not a failure
    DWORD status = 0, length = sizeof status;
    EXPECT_TRUE(HttpQueryInfoW(file, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr));
    EXPECT_EQ(status, 404u);
    EXPECT_EQ(ContentLength(file), L"40");
    wchar_t text[1024];
    DWORD error = 7, chars = 1024;
    ASSERT_TRUE(InternetGetLastResponseInfoW(&error, text, &chars));
    EXPECT_EQ(std::wstring(text, chars).rfind(L"HTTP/1.1 404", 0), 0u);
    // The count is in characters: the buffer's capacity going in, and the size needed coming out
    // when it is too small.
    chars = 3;
    EXPECT_FALSE(InternetGetLastResponseInfoW(&error, text, &chars));
    EXPECT_GT(chars, 3u);
    InternetCloseHandle(file);

    // A later window that fails (the grant ended): the bytes read so far, then the failure.
    const std::string data = Resource(INTERNET_READ_WINDOW + 1000);
    std::atomic<int> served{0};
    server.route("GET", "/expiring", [&](const Request& r) {
        // The post-increment lets only the first request through; every later one gets the 403.
        return served++ == 0 ? Ranged(data, r) : Response{403, "<Error/>", "application/xml", {}};
    });
    file = Open("/expiring");
    ASSERT_NE(file, nullptr);
    std::string all(data.size(), '\0');
    DWORD got = 0;
    ASSERT_TRUE(InternetReadFile(file, all.data(), DWORD(all.size()), &got));
    // The read succeeds with the 4194304 bytes it has, although more were asked for. The failure
    // is reported by the next read.
    EXPECT_EQ(got, INTERNET_READ_WINDOW);
    EXPECT_FALSE(InternetReadFile(file, all.data(), 10, &got));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_HTTP_INVALID_SERVER_RESPONSE));
    chars = 1024;
    ASSERT_TRUE(InternetGetLastResponseInfoW(&error, text, &chars));
    EXPECT_EQ(std::wstring(text, chars).rfind(L"HTTP/1.1 403", 0), 0u);
    InternetCloseHandle(file);

    // Each URL fails at a different check: 99999 is above the highest port, 65535, nothing is
    // expected to listen on port 1, and the reserved "invalid" domain never resolves.
    const struct {
        std::wstring url;
        DWORD error;
    } failures[] = {
        {L"ftp://127.0.0.1/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {L"no url", ERROR_INTERNET_INVALID_URL},
        {L"https://127.0.0.1:99999/x", ERROR_INTERNET_INVALID_URL},
        {L"https://user@127.0.0.1/x", ERROR_INTERNET_INVALID_URL},
        {L"https://127.0.0.1:1/x", ERROR_INTERNET_CANNOT_CONNECT},
        {L"https://localhost.invalid./x", ERROR_INTERNET_NAME_NOT_RESOLVED},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(InternetOpenUrlW(session, f.url.c_str(), nullptr, 0, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), f.error) << std::string(f.url.begin(), f.url.end());
    }
    // A server whose certificate no trusted CA signed.
    w32::testing::ScopedEnv untrusted("SSL_CERT_FILE", TestCa::Get().untrustedCaFile);
    // The session was opened under the accepted CA, so this holds only if the variable is read
    // again when connecting.
    EXPECT_EQ(Open("/gone"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INVALID_CA));
    // A session handle has no body to read.
    EXPECT_FALSE(InternetReadFile(session, text, 10, &chars));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
}

TEST(WinInetMessages, TheModuleHoldsTheTextsOfTheCodes)
{
    HMODULE module = LoadLibraryA("wininet.dll");
    ASSERT_NE(module, nullptr);
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                             ERROR_INTERNET_CANNOT_CONNECT, 1033, text, 512, nullptr);
    EXPECT_EQ(std::wstring(text, n), L"A connection with the server could not be established.\r\n");
    // A code without a text in the module yields length 0.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, module, 12173, 1033, text, 512, nullptr), 0u);
    FreeLibrary(module);
}

} // namespace
