// The loader of the bridge library: with the library and its entry point,
// without the entry point, without the file; separate handlers per wrapper;
// the credentials reach the service as UTF-8.
#include "dux/platforms/WrapperOracleVBox.h"
#include "vboxweb/service.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <cstdlib>
#include <optional>

using Oracle::WrapperOracleVBox;

namespace {

// The fixture runs a vboxweb service inside the test program and publishes its port in
// VBOXBRIDGE_PORT, so a wrapper made in a test body meets exactly the one account set up here.
class Loader : public ::testing::Test {
protected:
    void SetUp() override
    {
        vboxweb::Options options;
        // A hex escape takes every hex digit that follows it; these literals work because the
        // letters after the escapes, r and s, are not hex digits.
        options.user = "J\xc3\xbcrgen"; // Jürgen
        options.password = "p\xc3\xa4ss\xe2\x82\xac"; // päss€
        m_service = std::make_unique<vboxweb::Service>(options);
        // The start on port 0 comes first because the port to publish is read back from the
        // running service.
        ASSERT_TRUE(m_service->start(0));
        m_bridgePort.emplace("VBOXBRIDGE_PORT", std::to_string(m_service->port()));
    }
    std::unique_ptr<vboxweb::Service> m_service;
    // Declared after m_service and so destroyed before it: the variable goes while the service
    // still exists. It is optional because the port is unknown when the fixture is constructed.
    std::optional<w32::testing::ScopedEnv> m_bridgePort;
};

TEST_F(Loader, WithTheLibraryBesideTheProgramConnects)
{
    WrapperOracleVBox wrapper;
    ASSERT_NE(wrapper.GetHandler(), nullptr) << Oracle::DefaultBridgePath();
    // The wide text must arrive as the bytes given to the service: U+00FC as C3 BC, U+20AC as E2
    // 82 AC.
    EXPECT_TRUE(wrapper.Connect(L"127.0.0.1", L"J\u00fcrgen", L"p\u00e4ss\u20ac")) << wrapper.GetLastError();
    ASSERT_NE(wrapper.GetHost(), nullptr);
    EXPECT_EQ(wrapper.GetHost()->address, "127.0.0.1");
    EXPECT_EQ(wrapper.GetDefaultMachineFolder(), "C:\\Users\\vbox\\VirtualBox VMs");
    EXPECT_EQ(wrapper.GetGuestOSTypes().size(), 3u);
    // Low-byte narrowing would have sent "Jürgen" as "J\xfcrgen" and failed.
    EXPECT_FALSE(wrapper.Connect(L"127.0.0.1", L"J\u00fcrgen", L"wrong"));
    EXPECT_EQ(wrapper.GetLastError(), "Invalid credentials");
}

TEST_F(Loader, TwoWrappersHoldTwoHandlers)
{
    auto first = std::make_unique<WrapperOracleVBox>();
    WrapperOracleVBox second;
    ASSERT_NE(first->GetHandler(), nullptr);
    EXPECT_NE(first->GetHandler(), second.GetHandler());
    // Destroying the first wrapper must leave the second one's handler, and the library code
    // behind it, usable.
    first.reset();
    EXPECT_TRUE(second.Connect(L"127.0.0.1", L"J\u00fcrgen", L"p\u00e4ss\u20ac"));
}

TEST(LoaderWithout, TheEntryPointOrTheFileGivesNoHandler)
{
    for (const std::string& path : {std::string(NO_ENTRY_LIBRARY), std::string("/nonexistent/lib/libvboxbridge.so")}) {
        SCOPED_TRACE(path);
        WrapperOracleVBox wrapper(path);
        EXPECT_EQ(wrapper.GetHandler(), nullptr);
        EXPECT_FALSE(wrapper.Connect(L"127.0.0.1", L"u", L"p"));
        // With no handler there is no message either, unlike the wrong password above, so callers
        // cannot rely on a text after every failed Connect.
        EXPECT_EQ(wrapper.GetLastError(), "");
        EXPECT_EQ(wrapper.GetDefaultMachineFolder(), "");
        EXPECT_TRUE(wrapper.GetDisks().empty());
        EXPECT_TRUE(wrapper.GetGuestOSTypes().empty());
        EXPECT_EQ(wrapper.GetHost(), nullptr);
    }
}

} // namespace
