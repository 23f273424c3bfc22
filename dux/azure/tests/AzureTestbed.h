// The simulated Azure services on a free port, with both endpoint settings
// pointed at them and the test CA trusted by the HTTP client.
#pragma once

#include "azuresim/azuresim.h"
#include "dux/azure/AzureRest.h"
#include "dux/kit/ConverterKit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace azure_testbed {

class AzureTestbed : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& ca = httpfake::TestCa::Get();
        if (ca.caFile.empty())
            GTEST_SKIP() << "the test certificates could not be made";
        setenv("SSL_CERT_FILE", ca.caFile.c_str(), 1);
        ASSERT_TRUE(sim.start());
        const std::wstring endpoint = VMConverter::FromUtf8(sim.endpoint());
        AzureRest::SetEndpoints({endpoint, endpoint});
    }
    void TearDown() override { sim.stop(); }

    std::wstring Sub() const { return VMConverter::FromUtf8(sim.subscriptionScope()); }

    azuresim::AzureSim sim;
};

} // namespace azure_testbed
