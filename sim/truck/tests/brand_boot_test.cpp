// The module boot loaders of the simulated brand-family truck, driven frame by
// frame by a client node on the same bus.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <canbus/bus.h>
#include <canbus/node.h>
#include <trucksim/brand_truck.h>

#include "support/ByteOrder.h"
#include "truck/DeviceContract.h"

namespace {

// The next frame on the identifier within ms, other frames passed over.
std::optional<canbus::Frame> Next(canbus::Node& client, std::uint32_t id, int ms = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto f = client.read_frame(int(left.count()));
        if (f && f->id == id)
            return f;
    }
}

canbus::Frame Make(std::uint32_t id, std::initializer_list<std::uint8_t> bytes)
{
    canbus::Frame f;
    f.id = id;
    f.dlc = std::uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.data.begin());
    return f;
}

// Holds the module software's take of its boot entry until released.
struct EntryHold {
    std::mutex m;
    std::condition_variable released;
    bool held = true;
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            held = false;
        }
        released.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m);
        released.wait(lock, [&] { return !held; });
    }
};

} // namespace

// A module is one device: a command sent right after the boot entry finds the
// module in its boot loader, however late the module's software takes the
// entry. The software is held in its take of the entry until the amplifier
// boot loader has answered a request sent after the command; a boot loader
// reading beside the software, not behind it, has then already passed over
// the command, and it is never answered.
TEST(BrandModuleBoot, ACommandAfterTheEntryFindsTheBootLoaderHoweverLateTheEntryIsTaken)
{
    struct Module {
        std::uint8_t node, entrySub;
        std::uint32_t bootId, commandReply;
    };
    for (const Module& m : {Module{4, 6, 0x440, 0x240}, Module{8, 2, 0x4B0, 0x2B0}, Module{12, 3, 0x60C, 0x58C}}) {
        SCOPED_TRACE(int(m.node));
        EntryHold hold;
        canbus::Bus bus;
        ASSERT_TRUE(bus.start(0));
        trucksim::BrandTruck truck({.truckType = 1, .armrest = true, .tractionKind = "DA2M", .liftKind = "AC2P"});
        struct Release {
            EntryHold& hold;
            ~Release() { hold.release(); }
        } release{hold};
        trucksim::CanopenNode& software = truck.node(m.node);
        software.onWrite = [&hold, &m, take = software.onWrite](trucksim::CanopenNode::Object o,
                                                                const trucksim::CanopenNode::Bytes& b, bool* store) {
            if (o == trucksim::CanopenNode::Object{0x2005, m.entrySub})
                hold.wait();
            return take(o, b, store);
        };
        canbus::Node client;
        ASSERT_TRUE(client.connect(bus.port()));
        client.set_filter({0x7B4, m.commandReply});
        ASSERT_TRUE(truck.start(bus.port()));

        std::uint8_t signature[4];
        support::store_le32(signature, kBrandBootEntrySignature);
        ASSERT_TRUE(client.send(Make(
            0x600u + m.node, {0x23, 0x05, 0x20, m.entrySub, signature[0], signature[1], signature[2], signature[3]})));
        ASSERT_TRUE(client.send(Make(m.bootId, {0x40, 0x02, 0x00, 0x00, 0x18, 0, 0, 0}))); // read from 0x240
        ASSERT_TRUE(client.send(Make(0x7B0, {0x20, 0x02}))); // connect the traction amplifier
        auto connected = Next(client, 0x7B4);
        ASSERT_TRUE(connected);
        EXPECT_EQ(connected->data[0], 0x20);
        EXPECT_FALSE(truck.boot().inBoot(m.node));

        hold.release();
        auto ack = Next(client, m.commandReply);
        ASSERT_TRUE(ack) << "the read address command was not answered";
        EXPECT_EQ(ack->dlc, 1);
        EXPECT_EQ(ack->data[0], 0x18);
        EXPECT_TRUE(truck.boot().inBoot(m.node));
        truck.stop();
    }
}
