// The fake server against curl: raw targets, the log, every fault, the test
// CA and the untrusted one, plain HTTP.
#include "httpfake/server.h"

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <cstdio>
#include <memory>

using httpfake::Fault;
using httpfake::Request;
using httpfake::Response;
using httpfake::Server;
using httpfake::TestCa;

namespace {

// Holds one finished curl run. exit stays -1 until the process has been reaped, and output has the
// parts in the order curl writes them: the body, a newline, then the status, as in "{}\n200".
struct CurlResult {
    int exit = -1;
    std::string output; // "<status>\n<body>"
};

// Runs curl through the shell and collects its standard output. args is pasted into the command
// unescaped, so callers quote what needs it. The -w format appends the status after the body, and
// --path-as-is keeps curl from tidying dot segments, so the server sees the target as written.
CurlResult Curl(const std::string& args)
{
    CurlResult r;
    std::string command = "curl -s --path-as-is -o - -w '\\n%{http_code}' " + args + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0)
        r.output.append(buffer.data(), n);
    r.exit = WEXITSTATUS(pclose(p));
    return r;
}

// Reads the port at the moment of the call, so the server must be running by then and a URL built
// before a restart may be stale.
std::string Url(const Server& s, const std::string& target, bool tls = true)
{
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(s.port()) + target;
}

class HttpFake : public ::testing::Test {
protected:
    // A machine without curl skips the tests, while a test CA that could not be made fails them.
    // Routes are set before start(), and ca ends in a space so that a URL can follow it directly.
    void SetUp() override
    {
        if (w32::testing::findProgram("curl").empty())
            GTEST_SKIP() << "no curl";
        ASSERT_FALSE(TestCa::Get().caFile.empty()) << "the test CA could not be made (openssl)";
        server.route("GET", "//a//b", [](const Request&) { return httpfake::json(200, R"({"data":{"x":1,"y":2}})"); });
        server.route("POST", "/echo", [](const Request& r) {
            return httpfake::json(201, "{\"got\":\"" + r.body + "\",\"h\":\"" + r.header("x-test") + "\"}");
        });
        ASSERT_TRUE(server.start());
        ca = "--cacert '" + TestCa::Get().caFile + "' ";
    }
    Server server;
    std::string ca;
};

} // namespace

TEST_F(HttpFake, RoutesOnTheRawTargetAndLogsRequests)
{
    EXPECT_EQ(Curl(ca + Url(server, "//a//b")).output, "{\"data\":{\"x\":1,\"y\":2}}\n200");
    // The single-slash target has no route, since the doubled slashes of //a//b are not folded;
    // the answer is a JSON error, told by its first three characters.
    EXPECT_EQ(Curl(ca + Url(server, "/a/b")).output.substr(0, 3) == "{\"e", true);
    EXPECT_EQ(Curl(ca + "-H 'X-Test: yes' -d 'k=v' " + Url(server, "/echo")).output,
              "{\"got\":\"k=v\",\"h\":\"yes\"}\n201");
    auto log = server.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].target, "//a//b");
    EXPECT_EQ(log[1].target, "/a/b");
    EXPECT_EQ(log[2].method, "POST");
    EXPECT_EQ(log[2].header("x-test"), "yes");
    EXPECT_EQ(log[2].body, "k=v");
}

TEST_F(HttpFake, InjectsFaultsFromTheirTexts)
{
    struct Case {
        const char* fault;
        std::string expected; // curl output, or "" for a dropped connection
    } cases[] = {
        {"status=503 @GET //a//b x1", "{\"data\":{\"x\":1,\"y\":2}}\n503"},
        {"missing=data.x", "{\"data\":{\"y\":2}}\n200"},
        {"nonjson", "<html><body>Service unavailable</body></html>\n200"},
        {"drop", ""},
        {"delay=50", "{\"data\":{\"x\":1,\"y\":2}}\n200"},
    };
    for (const Case& c : cases) {
        Fault f;
        ASSERT_TRUE(httpfake::parse_fault(c.fault, &f)) << c.fault;
        // A fault without a count stays in force, so each case starts from an empty list.
        server.clearFaults();
        server.addFault(f);
        CurlResult r = Curl(ca + Url(server, "//a//b"));
        if (c.expected.empty())
            EXPECT_NE(r.exit, 0) << c.fault;
        else
            EXPECT_EQ(r.output, c.expected) << c.fault;
    }
    // A counted fault wears off; another route is untouched.
    server.clearFaults();
    Fault once;
    ASSERT_TRUE(httpfake::parse_fault("status=500 @GET //a//b x1", &once));
    server.addFault(once);
    // The body is 22 characters and the newline one more, so the status starts at offset 23. The
    // first request uses up x1 and gets 500; the second gets 200.
    EXPECT_EQ(Curl(ca + Url(server, "//a//b")).output.substr(23), "500");
    EXPECT_EQ(Curl(ca + Url(server, "//a//b")).output.substr(23), "200");
    for (const char* bad : {"", "status=9", "teapot", "drop @GET", "delay=5 junk"}) {
        Fault f;
        EXPECT_FALSE(httpfake::parse_fault(bad, &f)) << bad;
    }
}

TEST_F(HttpFake, CertificateNamesLoopbackAndOnlyTheTestCaTrustsIt)
{
    EXPECT_EQ(Curl(ca + "https://localhost:" + std::to_string(server.port()) + "//a//b").exit, 0);
    // The same server fails curl's certificate check when curl is given the other CA, so a nonzero
    // exit is expected.
    EXPECT_NE(Curl("--cacert '" + TestCa::Get().untrustedCaFile + "' " + Url(server, "//a//b")).exit, 0);
    EXPECT_NE(Curl(Url(server, "//a//b", false)).output.substr(0, 1), "{");
}

TEST(HttpFakePlain, ServesPlainHttpAndStopsAndStartsAgain)
{
    if (w32::testing::findProgram("curl").empty())
        GTEST_SKIP() << "no curl";
    Server plain(false);
    plain.route("GET", "/x", [](const Request&) { return httpfake::json(200, "{}"); });
    ASSERT_TRUE(plain.start());
    EXPECT_EQ(Curl(Url(plain, "/x", false)).output, "{}\n200");
    plain.stop();
    // A stopped server reports port 0. The next start may be given another port, so the URL is
    // built anew below.
    EXPECT_EQ(plain.port(), 0);
    ASSERT_TRUE(plain.start());
    EXPECT_EQ(Curl(Url(plain, "/x", false)).output, "{}\n200");
}

TEST(HttpFakePatterns, MatchSegmentBySegment)
{
    // Strict matching compares the raw text, so /a/b does not match /a/%62. Loose matching drops
    // empty segments and decodes the others, so there it does, and {id} takes x%2Fy as x/y. A
    // {rest...} tail may be empty and keeps its text undecoded, as b/%41/ shows, while {id} needs
    // a segment with text in it.
    struct Case {
        const char* pattern;
        const char* path;
        bool strict, loose; // whether it matches
        std::map<std::string, std::string> params; // of the loose match
    } cases[] = {
        {"/", "/", true, true, {}},
        {"/a/b", "/a/b", true, true, {}},
        {"/a/b", "//a//b/", false, true, {}},
        {"/a//b", "/a//b", true, true, {}},
        {"/a//b", "/a/b", false, true, {}},
        {"/a/b", "/a/b/", false, true, {}},
        {"/a/b", "/a/%62", false, true, {}},
        {"/a/b", "/a", false, false, {}},
        {"/a/b", "/a/b/c", false, false, {}},
        {"/a/{id}", "/a/x%2Fy", true, true, {{"id", "x/y"}}},
        {"/a/{id}", "/a", false, false, {}},
        {"/a/{id}", "/a/", false, false, {}},
        {"/a/{id}/c", "/a/1/d", false, false, {}},
        {"/{t}/oauth2/token", "/t1/oauth2/token", true, true, {{"t", "t1"}}},
        {"/a/{rest...}", "/a", true, true, {{"rest", ""}}},
        {"/a/{rest...}", "/a/b/%41/", true, true, {{"rest", "b/%41/"}}},
        {"/{all...}", "/", true, true, {{"all", ""}}},
        {"/a/{rest...}", "/b/a", false, false, {}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> params;
        EXPECT_EQ(httpfake::match_pattern(c.pattern, c.path), c.strict) << c.pattern << " " << c.path;
        EXPECT_EQ(httpfake::match_pattern(c.pattern, c.path, &params, true), c.loose) << c.pattern << " " << c.path;
        if (c.loose) {
            EXPECT_EQ(params, c.params) << c.pattern << " " << c.path;
        }
    }
    std::map<std::string, std::string> raw;
    ASSERT_TRUE(httpfake::match_pattern("/a/{id}", "/a/x%2Fy", &raw));
    EXPECT_EQ(raw["id"], "x%2Fy") << "a strict match reads the segment as it came";
}

TEST(HttpFakePatterns, ExactRoutesThenTheTableInOrderThenTheFallback)
{
    if (w32::testing::findProgram("curl").empty())
        GTEST_SKIP() << "no curl";
    Server plain(false);
    auto says = [](std::string text) {
        return [text](const Request& r) { return httpfake::json(200, text + ":" + r.param("id") + r.param("rest")); };
    };
    // The table is tried from the top. The second GET /vm/{id} is there to prove that the first
    // one takes the request, and the * entry with rest equal to pass hands over to the next entry
    // that matches.
    plain.routes({{"GET", "/vm/{id}", says("vm")},
                  {"*", "/vm/{id}/{rest...}",
                   [](const Request& r) {
                       // Status 0 passes a request on to the next route.
                       return r.param("rest") == "pass" ? Response{0, "", "", {}}
                                                        : httpfake::json(200, "any:" + r.param("id") + r.param("rest"));
                   }},
                  {"GET", "/vm/{id}", says("never")},
                  {"*", "/vm/{id}/pass", says("next")}});
    plain.route("GET", "/vm/7", says("exact"));
    plain.fallback(says("fallback"));
    ASSERT_TRUE(plain.start());
    // An exact route wins over the table although it was added later. It has no parameters, so the
    // text ends at the colon.
    EXPECT_EQ(Curl(Url(plain, "/vm/7", false)).output, "exact:\n200");
    // The query string takes no part in the match: id is 8, not 8?x=1.
    EXPECT_EQ(Curl(Url(plain, "/vm/8?x=1", false)).output, "vm:8\n200");
    EXPECT_EQ(Curl("-X DELETE " + Url(plain, "/vm/8/disks/1", false)).output, "any:8disks/1\n200");
    EXPECT_EQ(Curl("-X DELETE " + Url(plain, "/vm/8", false)).output, "any:8\n200");
    EXPECT_EQ(Curl(Url(plain, "/vm/8/pass", false)).output, "next:8\n200");
    EXPECT_EQ(Curl(Url(plain, "/other", false)).output, "fallback:\n200");
}
