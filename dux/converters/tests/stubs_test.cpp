// The fixed-result slots of every converter: a stub returns its constant and
// touches no argument. A converter that joins adds its row to kConverters.
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/AzureConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/AWSConverter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace VMConverter;

namespace {

// What a row expects of one method. False and True are constant results, and Empty stands for a
// null connect info. Own means the converter does real work there, so this test makes no claim
// about it.
enum class Slot { Own, False, True, Empty };

struct Row {
    const char* name;
    // A factory and not an object, because rows are copied as test parameters and each test needs
    // a fresh converter.
    std::function<std::unique_ptr<IVMConverter>()> make; // unconnected, touching no network
    PlatformType type;
    // Rows are filled by position, so a change of order here silently shifts the meaning of every
    // row in kConverters.
    Slot disconnection, getConnectInfo, isConnected, reconnect, datastores, networks, restore, lastError;
};

// The eight slots follow the order of the fields in Row. For AWS they read: disconnection true, no
// connect info, not connected, reconnect true, datastores and networks true, restore false, and an
// error text of its own. No row uses Own for the first four, whose methods are called without a
// guard below.
const Row kConverters[] = {
    {"VirtualBox", [] { return std::make_unique<OracleVBoxConverter>("/nonexistent/libvboxbridge.so"); }, VBOX,
     Slot::False, Slot::Empty, Slot::True, Slot::False, Slot::Own, Slot::False, Slot::Own, Slot::Own},
    {"HyperV", [] { return std::make_unique<HyperVConverter>(); }, HYPER_V, Slot::False, Slot::Empty, Slot::False,
     Slot::False, Slot::Own, Slot::Own, Slot::False, Slot::Own},
    {"oVirt", [] { return std::make_unique<KVMConverter>(); }, KVM, Slot::False, Slot::Empty, Slot::False, Slot::False,
     Slot::False, Slot::False, Slot::False, Slot::False},
    {"ESXi", [] { return std::make_unique<ESXIConverter>(); }, ESXI, Slot::True, Slot::Empty, Slot::False, Slot::False,
     Slot::Own, Slot::Own, Slot::Own, Slot::Own},
    {"Azure", [] { return std::make_unique<AzureConverter>(); }, AZURE, Slot::False, Slot::Empty, Slot::False,
     Slot::False, Slot::Own, Slot::Own, Slot::False, Slot::Own},
    {"AWS", [] { return std::make_unique<AWSConverter>(); }, AWS, Slot::True, Slot::Empty, Slot::False, Slot::True,
     Slot::True, Slot::True, Slot::False, Slot::Own},
};

class Stubs : public ::testing::TestWithParam<Row> { };

// Own and Empty pass through without a check. The expectations aren't fatal, so the caller goes on
// to the next method after a mismatch.
void ExpectResult(Slot slot, bool result)
{
    if (slot == Slot::False) {
        EXPECT_FALSE(result);
    }
    if (slot == Slot::True) {
        EXPECT_TRUE(result);
    }
}

// A recognisable object to put into an argument before the call. If it is still there afterwards,
// the stub left the argument alone.
struct MarkerNetwork : Network {
    PlatformType getType() const override { return ESXI; }
};
struct MarkerDatastore : Datastore {
    PlatformType getType() const override { return ESXI; }
};
struct MarkerDisk : HardDisk {
    PlatformType getType() const override { return ESXI; }
};

// Runs once per row. Methods that take arguments are called only when the row says they are stubs,
// since a real implementation would need a connection.
TEST_P(Stubs, FixedResultsTouchNothing)
{
    const Row& row = GetParam();
    auto converter = row.make();
    EXPECT_EQ(converter->GetType(), row.type);
    if (row.getConnectInfo == Slot::Empty) {
        EXPECT_EQ(converter->GetConnectInfo(), nullptr);
    }
    ExpectResult(row.isConnected, converter->IsConnected());
    ExpectResult(row.reconnect, converter->Reconnect());
    if (row.networks != Slot::Own) {
        auto marker = std::make_shared<MarkerNetwork>();
        std::vector<std::shared_ptr<Network>> networks{marker};
        ExpectResult(row.networks, converter->GetNetworkListInfo(networks));
        // Comparing shared pointers compares addresses, so the very same object must still be in
        // the list, not just one like it.
        EXPECT_EQ(networks, (std::vector<std::shared_ptr<Network>>{marker}));
    }
    if (row.datastores != Slot::Own) {
        auto marker = std::make_shared<MarkerDatastore>();
        std::vector<std::shared_ptr<Datastore>> stores{marker};
        ExpectResult(row.datastores, converter->GetDatastoreListInfo(stores));
        EXPECT_EQ(stores.size(), 1u);
    }
    if (row.restore != Slot::Own) {
        auto disk = std::make_shared<MarkerDisk>();
        ExpectResult(row.restore, converter->RestoreVirtualDisk(L"vm", disk, true));
    }
    if (row.lastError != Slot::Own) {
        // A known text shows whether the stub wrote to its output; an empty string couldn't reveal
        // a stub that clears it.
        std::wstring text = L"unchanged";
        ExpectResult(row.lastError, converter->GetLastError(text));
        EXPECT_EQ(text, L"unchanged");
    }
    ExpectResult(row.disconnection, converter->Disconnection());
}

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(EveryConverter, Stubs, ::testing::ValuesIn(kConverters),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
