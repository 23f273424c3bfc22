#pragma once
// Gateway channels on one simulated CAN bus, for tests: each channel is a
// node, and a frame queued on one reaches the others' listeners.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <canbus/bus.h>
#include <unistd.h>

#include "channel/Channel.h"
#include "kvx_env.h"
#include <w32/testing.h>

namespace kvxtest {

class BusChannels : public ::testing::Test {
protected:
    // Opens (not starts) the channels GW_A, GW_B and GW_C.
    void SetUp() override
    {
        ASSERT_TRUE(bus.start(0));
        const std::string port = std::to_string(bus.port());
        std::string ini;
        for (const char* name : {"GW_A", "GW_B", "GW_C"})
            ini += std::string("[") + name + "]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + port + "\n";
        writeConfig(ini);
        for (auto* c : {&a, &b, &c}) {
            *c = boost::make_shared<tarnix::channel::Channel>();
        }
        ASSERT_EQ(a->open("GW_A", 500, true), 0);
        ASSERT_EQ(b->open("GW_B", 500, true), 0);
        ASSERT_EQ(c->open("GW_C", 500, true), 0);
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
        c.reset();
        bus.stop();
    }

    static KVX_CAN_MSG frame(uint32_t id, uint8_t length = 1)
    {
        KVX_CAN_MSG f{};
        f.id = id;
        f.length = length;
        for (int i = 0; i < length; ++i)
            f.msg[i] = static_cast<uint8_t>(id + i);
        return f;
    }

    canbus::Bus bus;
    boost::shared_ptr<tarnix::channel::Channel> a, b, c;
    w32::testing::TempDir temp{"tarnix_bus"};
    std::filesystem::path dir = temp.root();
};

} // namespace kvxtest
