// What the ESXi tests share: session settings that trust the simulated
// host's CA, its account, and one simulated host for a whole test suite.
#pragma once

#include "dux/converters/ESXIConverter.h"

#include <vcsim/vcsim.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace esxi_testbed {

inline EsxiSettings Trusted()
{
    EsxiSettings s;
    s.caFile = vcsim::Simulator::caFile();
    s.waitSeconds = 1;
    s.taskLimitSeconds = 60;
    return s;
}

inline std::shared_ptr<VMConverter::ConnectESX> Account(const vcsim::Simulator& sim, const wchar_t* password = L"pass")
{
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(sim.port());
    return std::make_shared<VMConverter::ConnectESX>(host.c_str(), L"user", password);
}

// A fixture whose tests share one simulated stand-alone host.
class SimulatorSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new vcsim::Simulator;
        ASSERT_TRUE(sim->start()) << sim->error();
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    static inline vcsim::Simulator* sim = nullptr;
};

} // namespace esxi_testbed
