// The Azure converter against the simulated services: the connection state,
// the token thread's renewals on a clock the test steps, the reports of
// failed calls, and listings while renewals run.
#include "dux/azure/tests/AzureTestbed.h"
#include "dux/converters/AzureConverter.h"
#include "dux/converters/testing/ConverterTesting.h"

#include <cpprest/http_msg.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <set>
#include <condition_variable>
#include <thread>

using namespace VMConverter;
using azure_testbed::AzureTestbed;
using VMConverter::testing::LogCapture;
using VMConverter::testing::ManualClock;

namespace {

// A clock whose waits end only when the test steps it (or the event is set):
// every wait's length is recorded, and Step lets exactly one wait time out.
class StepClock final : public Clock {
public:
    // Time stands still on this clock, so a span computed from Now comes out as zero. What the
    // tests can check is the length of the waits that the code asks for.
    TimePoint Now() override { return TimePoint{}; }
    // A sleep is recorded and returns at once. It uses up no step, so code that sleeps is not held
    // back by the test.
    void Sleep(std::chrono::milliseconds d) override { Record(d); }
    bool WaitEvent(ManualResetEvent& event, std::chrono::milliseconds timeout) override
    {
        // Record locks m_lock itself, and the mutex is not recursive, so this call has to come
        // before the lock below. It also means that WaitForWaits counts a wait as soon as it
        // begins, while it is still blocked.
        Record(timeout);
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            // The event is looked at before the steps. When both are there, the wait reports the
            // event and the step stays for a later wait.
            if (event.IsSet())
                return true;
            // Steps are counted, so one given before the wait starts is not lost. One step ends
            // one wait: with m_steps at 1, the first waiter takes it to 0 and returns false for a
            // timeout, and a second waiter goes on waiting.
            if (m_steps > 0) {
                --m_steps;
                return false;
            }
            // Step notifies this condition variable, but setting the event does not. The 5 ms
            // limit makes the loop come round to look at the event again, and it releases m_lock
            // meanwhile so that Step can get in.
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    bool WaitForStop(ManualResetEvent& stop, std::chrono::milliseconds period) override
    {
        // Both kinds of wait share one record and one supply of steps, so the tests need not know
        // which of the two the token thread uses.
        return WaitEvent(stop, period);
    }
    void Step()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_steps;
        m_changed.notify_all();
    }
    // Waits until n waits have started.
    bool WaitForWaits(size_t n)
    {
        // 2000 rounds of 5 ms bound the wait at roughly ten seconds. A thread that never reaches
        // its wait then fails the test instead of hanging it. The count is "at least n", so a
        // caller that arrives late still succeeds.
        for (int i = 0; i < 2000; ++i) {
            if (Waits().size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Returns a copy made under the lock, because the token thread may append while the test
    // reads. Indexes count from the construction of the clock.
    std::vector<std::chrono::milliseconds> Waits()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_waits;
    }

private:
    // Sleeps and event waits go into the same list in the order they start, so an index into
    // Waits() covers both kinds.
    void Record(std::chrono::milliseconds d)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_waits.push_back(d);
    }
    // Guards m_waits and m_steps, which the test thread and the token thread both use.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::chrono::milliseconds> m_waits;
    // Steps given but not yet used. It is lowered only when above zero, so it does not go
    // negative.
    int m_steps = 0;
};

// The converters of these tests live on the heap: ThreadSanitizer follows
// locks by address, and a converter's lock on the stack would share its
// address with a later test's log capture.

// A VM description of another platform.
struct ProxmoxVM_ForTest : VM {
    // Lets a test hand CreateVM a description that is no Azure VM and see it refused.
    PlatformType getType() const override { return PROXMOX; }
};

// The fixture of the converter tests: the simulated services, the loaded phrases and a stepped
// clock. A test usually makes its own converter on that clock, connects it with Record() and then
// compares what the converter returns, what it logs and what the simulator received.
class AzureConverterSim : public AzureTestbed {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion in the base SetUp returns from that function only, so the
        // next line still runs. GoogleTest then leaves out the test body.
        AzureTestbed::SetUp();
        VMConverter::testing::LoadPhrases();
    }
    // Makes a connection record from the credentials the simulator holds at this moment, so a test
    // that changes them there gets a matching record from the next call. Passing a secret replaces
    // only that part, which is how a rejected login is produced.
    std::shared_ptr<ConnectAzure> Record(const char* secret = nullptr)
    {
        // The lambda returns the model by value, so the strings used below belong to a copy that
        // later changes in the simulator do not touch.
        const auto m = sim.with([](auto& m) { return m; });
        // The c_str() pointers refer to temporaries that live until the end of this statement, so
        // they are valid while the record is being constructed and not after it.
        return std::make_shared<ConnectAzure>(FromUtf8(m.tenant).c_str(), FromUtf8(m.clientId).c_str(),
                                              FromUtf8(secret ? secret : m.clientSecret.c_str()).c_str());
    }
    // Waits until the token thread has ended (it logs its last line).
    static bool ThreadEnded(const LogCapture& log)
    {
        // Polls for about ten seconds at most, then reports false. The thread ends on its own
        // after a rejected renewal, and with no call of the test to wait on, its last log line is
        // the sign to look for.
        for (int i = 0; i < 2000; ++i) {
            if (log.Has("INFO: VMConverter::AzureConverter::ThreadProc: End token control expires"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::string LastAuthorization()
    {
        // Works on a copy of the request log and gives an empty text when nothing was sent. The
        // last entry is the test's own request only while the token thread sits in a wait, since a
        // renewal would add an entry of its own.
        const auto log = sim.http().log();
        return log.empty() ? "" : log.back().header("authorization");
    }
    // A member of the fixture, so it outlives the converters that the test bodies create on it,
    // and their token threads too.
    StepClock clock;
};

// One converter is taken through its states in order: not connected, wrong record type, rejected
// secret, connected, disconnected, reconnected. Each block starts from the state the one before it
// left, so the blocks can't be reordered freely.
TEST_F(AzureConverterSim, ConnectionStates)
{
    // Declared before the converter and therefore destroyed after it, so the capture is still
    // there for lines written while the converter shuts down.
    LogCapture log;
    auto converterOwner = std::make_unique<AzureConverter>(clock);
    AzureConverter& converter = *converterOwner;
    std::wstring text;
    // The call succeeds even when nothing has failed yet. The text is then just the fixed heading
    // with its line break, and a later error is appended after that.
    EXPECT_TRUE(converter.GetLastError(text));
    EXPECT_EQ(text, L"Error sending request to Azure.\n");
    EXPECT_FALSE(converter.Disconnection());
    std::vector<AzureRest::AzureSubscription> subs;
    converter.GetSubscriptions(subs);
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::GetSubscriptions: Token is empty"));
    std::vector<AzureVMSizeInfo> sizes;
    EXPECT_FALSE(converter.getVMSizes(L"westeurope", sizes));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::getVMSizes: Token is empty"));
    converter.GetLastError(text);
    EXPECT_EQ(text, L"Error sending request to Azure.\nCan not connect.");
    // The calls above stop at the missing token, so the simulator has seen no request at all.
    EXPECT_TRUE(sim.http().log().empty());

    EXPECT_FALSE(converter.Connection(std::make_shared<ProxmoxConnect>(L"h", L"u", L"p")));
    EXPECT_TRUE(log.Has("WARNING: VMConverter::AzureConverter::Connection: inConnectInfo->getType() not AZURE"));
    // A record of the wrong platform is turned down before it is stored.
    EXPECT_EQ(converter.GetConnectInfo(), nullptr);

    const auto wrong = Record("not the secret");
    EXPECT_FALSE(converter.Connection(wrong));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::Connection: GetToken Status code: 401 Error code: "
                        "invalid_client Message: AADSTS7000215: Invalid client secret provided."));
    converter.GetLastError(text);
    EXPECT_EQ(text, L"Error sending request to Azure.\nAADSTS7000215: Invalid client secret provided.");
    // A record whose login failed is kept all the same, in contrast to the record of the wrong
    // type above.
    EXPECT_EQ(converter.GetConnectInfo(), wrong);
    // The token thread is started only after a first token has been obtained, so a failed login
    // leaves no thread behind.
    EXPECT_FALSE(log.HasPart("Start token control"));
    EXPECT_FALSE(log.HasPart("not the secret")); // the secret never reaches the log

    const auto right = Record();
    ASSERT_TRUE(converter.Connection(right));
    EXPECT_TRUE(converter.IsConnected());
    // A second connection is refused while the first one lives, even with the same record, and the
    // refusal becomes the last error.
    EXPECT_FALSE(converter.Connection(right));
    EXPECT_TRUE(log.Has("WARNING: VMConverter::AzureConverter::Connection: Is Connect"));
    converter.GetLastError(text);
    EXPECT_EQ(text, L"Error sending request to Azure.\nError, already connected.");

    converter.GetSubscriptions(subs);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].displayName, L"Test subscription");
    EXPECT_TRUE(subs[0].state.empty());
    // The listings below are made within this subscription. Its id already has the form
    // "/subscriptions/<id>", so it serves as the scope unchanged.
    converter.SetCurrentSubscription(subs[0].id);
    std::vector<std::shared_ptr<Host>> hosts;
    ASSERT_TRUE(converter.GetHostListInfo(hosts));
    ASSERT_EQ(hosts.size(), 2u);
    auto first = std::dynamic_pointer_cast<HostAzure>(hosts[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->m_name, L"rg-one");
    EXPECT_EQ(first->m_id, subs[0].id + L"/resourceGroups/rg-one");
    EXPECT_EQ(first->m_location, L"westeurope");
    EXPECT_EQ(first->m_provisioningState, L"Succeeded");
    EXPECT_EQ(hosts[1]->getType(), AZURE);

    EXPECT_TRUE(converter.Disconnection());
    EXPECT_FALSE(converter.IsConnected());
    // There is no polling here: the line is expected as soon as Disconnection has returned, so
    // Disconnection has to wait for the thread to get that far.
    EXPECT_TRUE(log.Has("INFO: VMConverter::AzureConverter::ThreadProc: Event exit thread"));
    hosts.clear();
    // Unlike GetSubscriptions and getVMSizes, this listing is not stopped by the missing token.
    // The request goes out and the 401 of the service is what gets reported.
    EXPECT_FALSE(converter.GetHostListInfo(hosts));
    EXPECT_TRUE(log.HasPart("ERROR: VMConverter::AzureConverter::GetHostListInfo: GetResourceGroups Status code: 401 "
                            "Error code: InvalidAuthenticationToken"));
    // Reconnect takes no record, so it depends on Disconnection having kept the one from the last
    // connection.
    ASSERT_TRUE(converter.Reconnect());
    EXPECT_TRUE(converter.IsConnected());
}

TEST_F(AzureConverterSim, RenewsAtHalfTheLifetimeAndNeverSoonerThanTheMinimum)
{
    // The first value is the minimum wait of 60 s, which the second and third waits below come
    // back to.
    AzureConverter converter(
        clock, TokenRenewal{std::chrono::seconds(60), std::chrono::seconds(300), std::chrono::seconds(10), 3});
    ASSERT_TRUE(converter.Connection(Record()));
    // The thread enters its wait some time after Connection has returned, so Waits()[0] may be
    // read only after this line.
    ASSERT_TRUE(clock.WaitForWaits(1));
    EXPECT_EQ(clock.Waits()[0], std::chrono::milliseconds(1799000));

    // The new lifetime has to be in place before the step, because the step sets off the renewal
    // whose answer carries it.
    sim.with([](auto& m) { m.lifetime = "1"; });
    clock.Step();
    ASSERT_TRUE(clock.WaitForWaits(2));
    EXPECT_EQ(clock.Waits()[1], std::chrono::milliseconds(60000)); // a lifetime of 1 s: the minimum wait
    converter.SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));
    std::vector<std::shared_ptr<Host>> hosts;
    ASSERT_TRUE(converter.GetHostListInfo(hosts));
    // Connection fetched the first token and the single step the second one, hence "tok2". Waiting
    // for the second wait above makes sure that the renewal is complete before the listing is
    // sent.
    EXPECT_EQ(LastAuthorization(), "Bearer tok2"); // the next request carries the new token

    // Half of zero would mean renewing without a pause. The minimum holds here as well, so the
    // third wait is 60 s again.
    sim.with([](auto& m) { m.lifetime = "0"; });
    clock.Step();
    ASSERT_TRUE(clock.WaitForWaits(3));
    EXPECT_EQ(clock.Waits()[2], std::chrono::milliseconds(60000));
}

TEST_F(AzureConverterSim, FailedRenewalIsRetriedRejectedOneClearsTheToken)
{
    LogCapture log;
    auto converterOwner = std::make_unique<AzureConverter>(clock);
    AzureConverter& converter = *converterOwner;
    ASSERT_TRUE(converter.Connection(Record()));
    ASSERT_TRUE(clock.WaitForWaits(1));

    // The failure is set while the thread is waiting, so the next step is sure to run into it.
    sim.with([](auto& m) { m.tokenStatus = 503; });
    clock.Step();
    ASSERT_TRUE(clock.WaitForWaits(2));
    EXPECT_EQ(clock.Waits()[1], std::chrono::milliseconds(10000)); // the retry pause
    EXPECT_TRUE(converter.IsConnected()); // the old token stays while it is retried
    EXPECT_TRUE(log.HasPart("ERROR: VMConverter::AzureConverter::ThreadProc: GetToken Status code: 503"));
    sim.with([](auto& m) { m.tokenStatus = 200; });
    clock.Step();
    ASSERT_TRUE(clock.WaitForWaits(3));
    // One success is enough to return from the 10 s retry pause to the normal wait of 1799 s.
    EXPECT_EQ(clock.Waits()[2], std::chrono::milliseconds(1799000));
    converter.SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));
    std::vector<std::shared_ptr<Host>> hosts;
    ASSERT_TRUE(converter.GetHostListInfo(hosts));
    // Still "tok2" after two renewal attempts: the one answered with 503 produced no token.
    EXPECT_EQ(LastAuthorization(), "Bearer tok2");

    // A rejected renewal is not retried: the thread ends and the token is gone.
    sim.with([](auto& m) { m.clientSecret = "changed"; });
    clock.Step();
    // The token is cleared on the other thread, so the checks below are reliable only after that
    // thread has ended.
    ASSERT_TRUE(ThreadEnded(log));
    EXPECT_TRUE(log.HasPart("ERROR: VMConverter::AzureConverter::ThreadProc: GetToken Status code: 401"));
    EXPECT_FALSE(converter.IsConnected());
    // The thread is gone, so this count is final. A retry would have shown up as a fourth wait.
    EXPECT_EQ(clock.Waits().size(), 3u);

    // Record() reads the secret back from the simulator, so both sides agree on it. The characters
    // %, +, = and & have a meaning of their own in a form body, so the login works only if the
    // token request encodes them.
    sim.with([](auto& m) { m.clientSecret = "s3cr%t+/=&~._"; });
    // The thread ended by itself and Disconnection was not called in between. Connection has to
    // cope with that and start over.
    EXPECT_TRUE(converter.Connection(Record()));
    EXPECT_TRUE(converter.IsConnected());
}

// Listings read the token on one thread while renewals replace it on another. Each listing must
// find a usable token, whether the old or the new one.
TEST_F(AzureConverterSim, ListingsDuringRenewals)
{
    auto converterOwner = std::make_unique<AzureConverter>(clock);
    AzureConverter& converter = *converterOwner;
    ASSERT_TRUE(converter.Connection(Record()));
    converter.SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));
    // Atomic because the lister thread counts here and the test thread reads.
    std::atomic<int> failures{0};
    std::thread lister([&] {
        for (int i = 0; i < 20; ++i) {
            std::vector<std::shared_ptr<Host>> hosts;
            // The size is looked at only after a successful call. Two is the number of resource
            // groups the simulator starts with.
            if (!converter.GetHostListInfo(hosts) || hosts.size() != 2)
                ++failures;
            EXPECT_TRUE(converter.IsConnected());
        }
    });
    // Waiting for the nth wait before giving the nth step pairs them one to one. Ten steps thus
    // mean ten separate renewals, spread over the time in which the lister is running.
    for (size_t n = 1; n <= 10; ++n) {
        ASSERT_TRUE(clock.WaitForWaits(n));
        clock.Step();
    }
    // The lambda holds references to locals of the test, so the thread has to be finished before
    // they are read or destroyed.
    lister.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(converter.Disconnection());
}

TEST_F(AzureConverterSim, DestructorEndsTheThread)
{
    LogCapture log;
    {
        // Owned in an inner scope, so the converter is destroyed before the checks below while the
        // log capture lives on.
        auto converterOwner = std::make_unique<AzureConverter>(clock);
        AzureConverter& converter = *converterOwner;
        ASSERT_TRUE(converter.Connection(Record()));
        // Makes sure that the destructor meets a thread that is blocked in its wait. Without this
        // line it might run before the thread got there.
        ASSERT_TRUE(clock.WaitForWaits(1));
    }
    EXPECT_TRUE(log.Has("INFO: VMConverter::AzureConverter::ThreadProc: Event exit thread"));
    // Expected without polling, so the destructor has to wait for the end of the thread and not
    // just signal it.
    EXPECT_TRUE(log.Has("INFO: VMConverter::AzureConverter::ThreadProc: End token control expires"));
}

// Covers how a partial failure differs from a complete one: a refused key listing costs only that
// account's key, while a refused account listing fails the call.
TEST_F(AzureConverterSim, DatastoresAndNetworks)
{
    sim.with([](auto& m) {
        m.accounts = {{"acctone"}, {"accttwo", "rg-two", "northeurope", "Storage", "https://127.0.0.1:1/devstore/"}};
        // Only the first account refuses its key listing, so the second one shows that the loop
        // carries on.
        m.accounts[0].keysStatus = 403;
        const std::string sub = "/subscriptions/" + m.subscriptionId;
        m.nics = {
            {"nic-a", "rg1", "westeurope", sub + "/resourceGroups/rg1/providers/Microsoft.Compute/virtualMachines/vm"},
            {"nic-b"},
            {"nic-c"},
            {"nic-d"}};
        // Together with the two ids below, this tests how the resource group is read from an id.
        // Here the segment is written "resourcegroups" in lower case, and "rg1" must still be
        // found.
        m.nics[1].id = sub + "/resourcegroups/rg1/providers/Microsoft.Network/networkInterfaces/nic-b";
        // An id under another subscription yields an empty group, although the rest of it is well
        // formed.
        m.nics[2].id = "/subscriptions/other/resourceGroups/rg1/providers/Microsoft.Network/networkInterfaces/nic-c";
        // The group name is the end of this id, with no slash after it. The result must still be
        // "rg9".
        m.nics[3].id = sub + "/resourceGroups/rg9";
    });
    LogCapture log;
    auto converterOwner = std::make_unique<AzureConverter>(clock);
    AzureConverter& converter = *converterOwner;
    ASSERT_TRUE(converter.Connection(Record()));
    converter.SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));

    std::vector<std::shared_ptr<Datastore>> stores;
    ASSERT_TRUE(converter.GetDatastoreListInfo(stores));
    ASSERT_EQ(stores.size(), 2u);
    auto first = std::dynamic_pointer_cast<DatastoreAzure>(stores[0]);
    auto second = std::dynamic_pointer_cast<DatastoreAzure>(stores[1]);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->m_key.empty()); // refused key listing: a warning, the listing goes on
    EXPECT_EQ(second->m_key, L"key-two"); // the last listed key
    EXPECT_EQ(second->m_kind, L"Storage");
    EXPECT_EQ(second->m_location, L"northeurope");
    EXPECT_EQ(second->m_id, FromUtf8(sim.subscriptionScope()) +
                                L"/resourceGroups/rg-two/providers/Microsoft.Storage/storageAccounts/accttwo");
    EXPECT_TRUE(log.Has("WARNING: VMConverter::AzureConverter::GetDatastoreListInfo: GetKeys Status code: 403 Error "
                        "code: AuthorizationFailed Message: The client has no authorization."));
    // Each (code, message) detail of the service's error gets a log line of its own, after the
    // line with the main error.
    EXPECT_TRUE(
        log.Has("WARNING: VMConverter::AzureConverter::GetDatastoreListInfo: Error code: Scope Message: listKeys"));
    EXPECT_FALSE(log.HasPart("key-two")); // keys never reach the log
    std::wstring text;
    converter.GetLastError(text);
    // What is logged as a warning here does not become the last error, so only the heading
    // remains.
    EXPECT_EQ(text, L"Error sending request to Azure.\n");

    std::vector<std::shared_ptr<Network>> networks;
    ASSERT_TRUE(converter.GetNetworkListInfo(networks));
    ASSERT_EQ(networks.size(), 4u);
    std::vector<std::wstring> groups;
    for (const auto& n : networks)
        groups.push_back(std::dynamic_pointer_cast<NetworkAzure>(n)->m_resourceGroup);
    EXPECT_EQ(groups, (std::vector<std::wstring>{L"rg1", L"rg1", L"", L"rg9"}));
    // An interface counts as in use when it names a virtual machine. Only nic-a was given one.
    EXPECT_TRUE(std::dynamic_pointer_cast<NetworkAzure>(networks[0])->m_inUse);
    EXPECT_FALSE(std::dynamic_pointer_cast<NetworkAzure>(networks[1])->m_inUse);
    EXPECT_EQ(networks[1]->m_name, L"nic-b");

    // Here the account listing itself is answered with 404, so the call returns false and logs an
    // error, not a warning.
    converter.SetCurrentSubscription(L"/subscriptions/unknown");
    stores.clear();
    EXPECT_FALSE(converter.GetDatastoreListInfo(stores));
    EXPECT_TRUE(
        log.HasPart("ERROR: VMConverter::AzureConverter::GetDatastoreListInfo: GetStorageAccounts Status code: 404"));
}

TEST_F(AzureConverterSim, VirtualMachineInventory)
{
    // Six machines in two groups, plus a third group whose machine listing is refused. The six
    // differ in power state, generation, disks and size, so that each mapping checked below has
    // its own case.
    sim.with([](auto& m) {
        m.groups.push_back({"rg-three"});
        m.vmListStatus["rg-three"] = 403;
        m.disks = {{"a-os", "rg-one", "westeurope", "Windows", 30, "V1"},
                   {"a-data", "rg-one", "westeurope", "", 64, ""},
                   {"b-os", "rg-one", "westeurope", "Linux", 8, "V2"},
                   {"e-os", "rg-two", "northeurope", "Linux", 10, "V1"}};
        azuresim::Vm a{"vm-a", "rg-one", "westeurope",    "Standard_D4s_v3", "running",
                       "V1",   "a-os",   {{3, "a-data"}}, {"a-nic"},         {"1", "2"}};
        azuresim::Vm b{"vm-b", "rg-one", "westeurope", "Standard_B2s", "deallocated", "V2", "b-os"};
        // The empty last field is the generation. A machine without one is left out of the result,
        // which is why six machines give five entries.
        azuresim::Vm c{"vm-c", "rg-one", "westeurope", "Standard_B2s", "running", ""};
        azuresim::Vm d{"vm-d", "rg-one", "westeurope", "Standard_B2s", "stopped", "V1"};
        azuresim::Vm e{"vm-e", "rg-two", "northeurope", "Standard_D4s_v3", "starting", "V1", "e-os"};
        azuresim::Vm f{"vm-f", "rg-two", "northeurope", "Standard_B2s", "stopping", "V1"};
        m.vms = {a, b, c, d, e, f};
    });
    LogCapture log;
    auto converterOwner = std::make_unique<AzureConverter>(clock);
    AzureConverter& converter = *converterOwner;
    ASSERT_TRUE(converter.Connection(Record()));
    converter.SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));
    // Drops the requests made so far, so that the count below covers the inventory alone. The
    // token thread adds none, because this clock keeps it waiting.
    sim.http().clearLog();
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter.GetVMListInfo(vms));
    // 1 + 2 per listed group (the refused one: 1) + 1 per VM + 1 per disk
    EXPECT_EQ(sim.http().log().size(), 1u + 2 + 2 + 1 + 6 + 4);
    EXPECT_TRUE(log.Has("WARNING: VMConverter::AzureConverter::GetVMListInfo: GetVirtualMachines Status code: 403 "
                        "Error code: AuthorizationFailed Message: No access to the group."));
    EXPECT_TRUE(log.Has("WARNING: VMConverter::AzureConverter::GetVMListInfo: Error code: Group Message: rg-three"));
    EXPECT_TRUE(
        log.Has("WARNING: VMConverter::AzureConverter::GetVMListInfo: hyperVGeneration is empty in vm name - vm-c"));
    ASSERT_EQ(vms.size(), 5u);
    const std::wstring rg1 = FromUtf8(sim.subscriptionScope()) + L"/resourceGroups/rg-one";
    // The map is keyed by the full resource id. at() throws for a missing key, which fails the
    // test at this point.
    auto a = std::dynamic_pointer_cast<VM_Azure>(vms.at(rg1 + L"/providers/Microsoft.Compute/virtualMachines/vm-a"));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->m_isExisting);
    EXPECT_EQ(a->m_resourceGroup, L"rg-one");
    // The listing of a machine gives only the size name. The 4 CPUs and 16384 MB come from looking
    // up Standard_D4s_v3 in the size list of its location.
    EXPECT_EQ(a->m_cpuCount, 4);
    EXPECT_EQ(a->m_memoryMB, 16384);
    // Family 1 stands for Windows and 2 for Linux. Firmware is 0 for generation V1 and 1 for V2,
    // as vm-b shows at the end of this test.
    EXPECT_EQ(a->m_guestFamily, 1);
    EXPECT_EQ(a->m_firmware, 0);
    EXPECT_EQ(a->m_powerState, 0);
    ASSERT_EQ(a->m_disks.size(), 2u);
    auto os = std::dynamic_pointer_cast<HardDiskAzure>(a->m_disks[0]);
    auto data = std::dynamic_pointer_cast<HardDiskAzure>(a->m_disks[1]);
    EXPECT_TRUE(os->m_isOsDisk);
    // The service gives sizes in GB and the description holds bytes: 30 << 30 is 32212254720. That
    // does not fit into 32 bits, hence the ull.
    EXPECT_EQ(os->m_capacity, 30ull << 30);
    EXPECT_EQ(os->m_allocatedSize, 30ull << 30);
    // The OS disk reports LUN 0, a number a data disk can have too. m_isOsDisk is what tells them
    // apart, not the LUN.
    EXPECT_EQ(os->m_lun, 0);
    EXPECT_FALSE(data->m_isOsDisk);
    EXPECT_EQ(data->m_lun, 3);
    EXPECT_EQ(data->m_hyperVGeneration, L"V1"); // none given: V1
    EXPECT_EQ(data->m_fileName, L"a-data");
    EXPECT_EQ(data->m_id, rg1 + L"/providers/Microsoft.Compute/disks/a-data");
    ASSERT_EQ(a->m_networks.size(), 1u);
    // For a listed machine, the network's name holds the interface's whole resource id and not its
    // short name.
    EXPECT_EQ(a->m_networks[0]->m_name, rg1 + L"/providers/Microsoft.Network/networkInterfaces/a-nic");

    std::map<std::wstring, int> power;
    std::map<std::wstring, int> cpus;
    for (const auto& [id, vm] : vms) {
        power[vm->m_name] = vm->m_powerState;
        cpus[vm->m_name] = vm->m_cpuCount;
    }
    // The codes are 0 for running, 1 for starting, 2 for stopped as well as deallocated, and 3 for
    // stopping.
    EXPECT_EQ(power,
              (std::map<std::wstring, int>{{L"vm-a", 0}, {L"vm-b", 2}, {L"vm-d", 2}, {L"vm-e", 1}, {L"vm-f", 3}}));
    EXPECT_EQ(cpus[L"vm-e"], 2); // no sizes in its location: 2 CPUs, 4096 MB
    std::vector<AzureVMSizeInfo> sizes;
    ASSERT_TRUE(converter.getVMSizes(L"westeurope", sizes));
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].name, L"Standard_D4s_v3");
    EXPECT_EQ(sizes[1].memoryMB, 16384);
    EXPECT_EQ(sizes[1].hyperVGenerations, L"V1,V2");
    // The spaces of the filter have to be encoded as %20, while the $ and the quotes are sent as
    // they are.
    EXPECT_EQ(sim.http().log().back().target,
              sim.subscriptionScope() +
                  "/providers/Microsoft.Compute/skus?api-version=2021-07-01&$filter=location%20eq%20'westeurope'");
    auto b = std::dynamic_pointer_cast<VM_Azure>(vms.at(rg1 + L"/providers/Microsoft.Compute/virtualMachines/vm-b"));
    EXPECT_EQ(b->m_firmware, 1);
    EXPECT_EQ(b->m_guestFamily, 2);
    EXPECT_EQ(b->m_hyperVGeneration, L"V2");
}

TEST_F(AzureConverterSim, StorageAccountCreation)
{
    LogCapture log;
    ManualClock polls;
    auto converterOwner = std::make_unique<AzureConverter>(polls);
    AzureConverter& converter = *converterOwner;
    std::wstring endpoint;
    // The conditions are checked in a fixed order, the token first and the subscription second.
    // Both are missing here, and only the token is reported.
    EXPECT_FALSE(converter.CreateStorageAccount(L"rg-one", endpoint));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::CreateStorageAccount: Token is empty"));
    ASSERT_TRUE(converter.Connection(Record()));
    EXPECT_FALSE(converter.CreateStorageAccount(L"rg-one", endpoint));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::CreateStorageAccount: CurrentSubscription is empty"));
    converter.SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));

    sim.with([](auto& m) {
        m.newAccountBlobEndpoint = "http://127.0.0.1:10000/devstoreaccount1/";
        m.newAccountPolls = 3;
    });
    sim.http().clearLog();
    ASSERT_TRUE(converter.CreateStorageAccount(L"rg-one", endpoint));
    EXPECT_EQ(endpoint, L"http://127.0.0.1:10000/devstoreaccount1/");
    const auto requests = sim.http().log();
    // Seven in all. The fourth poll is the one that sees Succeeded.
    ASSERT_EQ(requests.size(), 3u + 4u); // name check, groups, PUT, then 3 x Creating and Succeeded
    const auto name = nlohmann::json::parse(requests[0].body)["name"].get<std::string>();
    // "storage" has 7 characters and 16 hexadecimal digits follow. Azure allows 3 to 24 lower-case
    // letters and digits in an account name, so 23 stays just inside the limit.
    EXPECT_EQ(name.size(), 23u);
    EXPECT_EQ(name.rfind("storage", 0), 0u);
    // The search starts at index 7, behind the prefix, whose letters are not all hexadecimal
    // digits.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 7), std::string::npos);
    EXPECT_EQ(requests[2].method, "PUT");
    // The caller names only the group. The location comes from the group listing, which is why
    // that request precedes the PUT.
    EXPECT_EQ(nlohmann::json::parse(requests[2].body)["location"], "westeurope");
    // Polls are paused, the first one comes at once.
    EXPECT_EQ(polls.Sleeps(), std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(2000)));

    // A failed provisioning ends the wait with the state.
    sim.with([](auto& m) {
        m.newAccountPolls = 1;
        m.newAccountState = "Failed";
    });
    EXPECT_FALSE(converter.CreateStorageAccount(L"rg-one", endpoint));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::CreateStorageAccount: provisioningState - Failed"));
    std::wstring text;
    converter.GetLastError(text);
    // The log names the state, while the last error shown to the user is a fixed phrase.
    EXPECT_EQ(text, L"Error sending request to Azure.\nThe asynchronous operation failed.");

    // One that never ends is given up after the time limit.
    sim.with([](auto& m) {
        m.newAccountPolls = 1000000;
        m.newAccountState = "Succeeded";
    });
    // A clock of its own, so that its list of sleeps starts empty and belongs to the second
    // converter only.
    ManualClock limited;
    // Polls every 1000 ms for 5000 ms at most, which makes the five pauses counted below.
    auto boundedOwner = std::make_unique<AzureConverter>(
        limited, TokenRenewal{}, AzurePolling{std::chrono::milliseconds(1000), std::chrono::milliseconds(5000)});
    AzureConverter& bounded = *boundedOwner;
    ASSERT_TRUE(bounded.Connection(Record()));
    bounded.SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));
    EXPECT_FALSE(bounded.CreateStorageAccount(L"rg-one", endpoint));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::CreateStorageAccount: provisioning not finished in 5 s"));
    EXPECT_EQ(limited.Sleeps().size(), 5u);

    // The group name is compared with regard to letter case, so "RG-ONE" does not find "rg-one".
    EXPECT_FALSE(converter.CreateStorageAccount(L"RG-ONE", endpoint));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::CreateStorageAccount: ResourceGroup is empty"));
}

TEST_F(AzureConverterSim, TakenNamesAreRetriedBoundedWithAPause)
{
    std::set<std::wstring> names;
    // Account names are unique across all of Azure, so a generator that repeats itself would run
    // into taken names.
    for (int i = 0; i < 1000; ++i)
        names.insert(AzureConverter::NewStorageAccountName());
    EXPECT_EQ(names.size(), 1000u);

    LogCapture log;
    ManualClock pauses;
    // The third polling value limits the attempts at finding a free name to 3.
    auto converterOwner = std::make_unique<AzureConverter>(
        pauses, TokenRenewal{}, AzurePolling{std::chrono::milliseconds(2000), std::chrono::minutes(30), 3});
    AzureConverter& converter = *converterOwner;
    ASSERT_TRUE(converter.Connection(Record()));
    converter.SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));
    // Two refusals and three attempts: the last attempt gets through.
    sim.with([](auto& m) { m.refuseNames = 2; });
    sim.http().clearLog();
    std::wstring endpoint;
    ASSERT_TRUE(converter.CreateStorageAccount(L"rg-two", endpoint));
    const auto requests = sim.http().log();
    ASSERT_GE(requests.size(), 3u);
    std::set<std::string> tried;
    for (int i = 0; i < 3; ++i)
        tried.insert(nlohmann::json::parse(requests[i].body)["name"].get<std::string>());
    EXPECT_EQ(tried.size(), 3u); // a new name on every attempt
    // The pause between two names is 1000 ms and is independent of the 2000 ms polling interval
    // set above.
    EXPECT_EQ(pauses.Sleeps()[0], std::chrono::milliseconds(1000));
    EXPECT_EQ(pauses.Sleeps()[1], std::chrono::milliseconds(1000));

    // Now every permitted attempt is refused, and the call gives up before it creates anything.
    sim.with([](auto& m) { m.refuseNames = 3; });
    EXPECT_FALSE(converter.CreateStorageAccount(L"rg-two", endpoint));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::CreateStorageAccount: no free name after 3 attempts"));
}

TEST_F(AzureConverterSim, DiskReadAccess)
{
    sim.with([](auto& m) {
        m.disks = {{"a-os", "rg-one", "westeurope", "Windows", 30, "V1"}};
        m.accessPolls = 2;
    });
    const std::wstring disk =
        FromUtf8(sim.subscriptionScope()) + L"/resourceGroups/rg-one/providers/Microsoft.Compute/disks/a-os";
    LogCapture log;
    ManualClock polls;
    auto converterOwner = std::make_unique<AzureConverter>(polls);
    AzureConverter& converter = *converterOwner;
    std::wstring sas;
    converter.GetAccess(disk, sas);
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::GetAccess: Token is empty"));
    ASSERT_TRUE(converter.Connection(Record()));
    converter.GetAccess(L"", sas);
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::GetAccess: idDisk is empty"));

    sim.http().clearLog();
    converter.GetAccess(disk, sas);
    // The expected URL is taken from the simulator, so the comparison does not depend on its form.
    const std::string granted = sim.with([](auto& m) { return m.accessSas; });
    EXPECT_EQ(VMConverter::ToUtf8(sas), granted);
    EXPECT_TRUE(sim.with([&](auto& m) { return m.granted.count(VMConverter::ToUtf8(disk)) == 1; }));
    const auto requests = sim.http().log();
    ASSERT_EQ(requests.size(), 4u); // begin, 2 x InProgress, Succeeded
    EXPECT_EQ(requests[0].target, VMConverter::ToUtf8(disk) + "/beginGetAccess?api-version=2020-12-01");
    // Two InProgress answers make two pauses. The first poll is sent without one.
    EXPECT_EQ(polls.Sleeps().size(), 2u);
    // "sig=" introduces the signature in a shared access URL, so its absence shows that the URL
    // was not written out.
    EXPECT_FALSE(log.HasPart("sig=")); // the read URL never reaches the log

    bool revoked = false;
    converter.RevokeAccess(disk, revoked);
    EXPECT_TRUE(revoked);
    EXPECT_TRUE(sim.with([&](auto& m) { return m.granted.empty(); }));
    // Entries 0 to 3 belong to GetAccess, so 4 is the request that starts the revocation. It
    // carries no body.
    EXPECT_TRUE(sim.http().log()[4].body.empty());

    // A failed operation ends the poll with its error.
    sim.with([](auto& m) { m.accessState = "Failed"; });
    // Emptied first, since the URL from the successful call is still in it and would hide what the
    // failed one does.
    sas.clear();
    converter.GetAccess(disk, sas);
    EXPECT_TRUE(sas.empty());
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::GetAccess: operation status - Failed"));
    std::wstring text;
    converter.GetLastError(text);
    EXPECT_EQ(text, L"Error sending request to Azure.\nThe disk operation failed.");

    // An operation URL outside the Resource Manager is not followed.
    sim.with([](auto& m) {
        m.accessState = "Succeeded";
        m.asyncBase = "https://127.0.0.2:1";
    });
    const size_t before = sim.http().log().size();
    converter.GetAccess(disk, sas);
    EXPECT_TRUE(sas.empty());
    // Exactly one more request, the one that begins the access. The foreign operation URL it
    // returned was not called.
    EXPECT_EQ(sim.http().log().size(), before + 1);
    EXPECT_TRUE(log.HasPart("ERROR: TRY_CATCH: Exception GetStateAsyncOperation - "));

    // Nor is a disk that does not exist: the error object of the 404.
    converter.RevokeAccess(disk + L"x", revoked);
    // The flag was still true from the earlier revocation, so the failing call has to reset it.
    EXPECT_FALSE(revoked);
    EXPECT_TRUE(log.HasPart("ERROR: VMConverter::AzureConverter::RevokeAccess: RevokeAccess Status code: 404"));
}

// A description of a machine to be created from two uploaded page blobs. Each call builds new
// objects, so one CreateVM call can't influence the next through them.
std::shared_ptr<VM_Azure> NewVmDescription()
{
    auto vm = std::make_shared<VM_Azure>();
    vm->m_name = L"vm1";
    vm->m_resourceGroup = L"rg-one";
    vm->m_vmSize = L"Standard_B2s";
    vm->m_guestFamily = 1;
    // Asks for generation V2 on the imported OS disk and on the machine, which a later test finds
    // in the request bodies.
    vm->m_firmware = 1;
    auto os = std::make_shared<HardDiskAzure>();
    // Before the import, a disk's m_id holds the URL of its source blob. For listed disks the same
    // field holds a resource id.
    os->m_id = L"https://acct.blob.core.windows.net/vhds/vm1-os.vhd";
    os->m_fileName = L"vm1-os";
    os->m_storageAccountId = L"/subscriptions/x/resourceGroups/rg-one/providers/Microsoft.Storage/storageAccounts/acct";
    os->m_isOsDisk = true;
    // Copied from the OS disk to take over the storage account. The three fields that must differ
    // are then replaced.
    auto data = std::make_shared<HardDiskAzure>(*os);
    data->m_id = L"https://acct.blob.core.windows.net/vhds/vm1-data.vhd";
    data->m_fileName = L"vm1-data";
    data->m_isOsDisk = false;
    vm->m_disks = {os, data};
    return vm;
}

// A converter that is already connected and has its subscription set, on a simulator that finishes
// every operation at the first poll. The tests can then index the request log from 0.
class AzureCreateVm : public AzureConverterSim {
protected:
    void SetUp() override
    {
        AzureConverterSim::SetUp();
        sim.with([](auto& m) {
            // With no pending polls, each network resource costs exactly one PUT and one GET,
            // which keeps the expected request lists fixed.
            m.networkPolls = 0;
            m.accessPolls = 0;
        });
        converter = std::make_unique<AzureConverter>(polls);
        ASSERT_TRUE(converter->Connection(Record()));
        converter->SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));
        // Removes the token request, so that entry 0 is the first request of the call under test.
        sim.http().clearLog();
    }
    // The requests since SetUp as "METHOD path" below the subscription.
    std::vector<std::string> Requests()
    {
        std::vector<std::string> out;
        const std::string sub = sim.subscriptionScope();
        for (const auto& r : sim.http().log()) {
            // Cuts off the query, and with it the API version. A target without one is kept whole,
            // because find then returns npos.
            std::string path = r.target.substr(0, r.target.find('?'));
            if (path.rfind(sub, 0) == 0)
                path = path.substr(sub.size());
            out.push_back(r.method + " " + path);
        }
        return out;
    }
    // Declared before the converter and so destroyed after it. The converter and its token thread
    // use this clock until the end.
    ManualClock polls;
    std::unique_ptr<AzureConverter> converter;
};

// The order follows from the references between the resources. The interface refers to the
// security group, the address and the subnet, and the machine refers to the interface and the
// imported disks, so each must exist before it is named.
TEST_F(AzureCreateVm, CreatesEveryResourceInOrder)
{
    std::wstring id;
    ASSERT_TRUE(converter->CreateVM(NewVmDescription(), id));
    const std::wstring rg = FromUtf8(sim.subscriptionScope()) + L"/resourceGroups/rg-one";
    EXPECT_EQ(id, rg + L"/providers/Microsoft.Compute/virtualMachines/vm1");
    const std::string g = "/resourceGroups/rg-one/providers/";
    const std::vector<std::string> expected = {
        "GET /resourcegroups",
        "PUT " + g + "Microsoft.Network/networkSecurityGroups/vm1-nsg",
        "GET " + g + "Microsoft.Network/networkSecurityGroups/vm1-nsg",
        "PUT " + g + "Microsoft.Network/publicIPAddresses/vm1-ip",
        "GET " + g + "Microsoft.Network/publicIPAddresses/vm1-ip",
        "PUT " + g + "Microsoft.Network/virtualNetworks/vm1-vnet",
        "GET " + g + "Microsoft.Network/virtualNetworks/vm1-vnet",
        "GET /providers/Microsoft.Compute/skus",
        "PUT " + g + "Microsoft.Network/networkInterfaces/vm1-nic",
        "GET " + g + "Microsoft.Network/networkInterfaces/vm1-nic",
        "PUT " + g + "Microsoft.Compute/disks/vm1-os",
        "GET /providers/Microsoft.Compute/locations/westeurope/DiskOperations/0",
        "PUT " + g + "Microsoft.Compute/disks/vm1-data",
        "GET /providers/Microsoft.Compute/locations/westeurope/DiskOperations/1",
        "PUT " + g + "Microsoft.Compute/virtualMachines/vm1",
        "GET " + g + "Microsoft.Compute/virtualMachines/vm1",
    };
    EXPECT_EQ(Requests(), expected);
    const auto log = sim.http().log();
    // Index 10 is the PUT of the OS disk and 14 below the PUT of the machine, counted from 0 in
    // the list above. A change in the request sequence moves both.
    const auto osDisk = nlohmann::json::parse(log[10].body);
    EXPECT_EQ(osDisk["properties"]["osType"], "Windows");
    EXPECT_EQ(osDisk["properties"]["hyperVGeneration"], "V2");
    EXPECT_EQ(osDisk["properties"]["creationData"]["sourceUri"], "https://acct.blob.core.windows.net/vhds/vm1-os.vhd");
    const auto body = nlohmann::json::parse(log[14].body);
    const std::string sg = VMConverter::ToUtf8(rg) + "/providers/Microsoft.Compute/disks/";
    // The whole body is compared as JSON, so the order of the members doesn't matter but an extra
    // or missing one fails the test. The data disk gets LUN 0, while the OS disk has no LUN.
    EXPECT_EQ(body, nlohmann::json::parse(
                        R"({"name":"vm1","location":"westeurope","properties":{
        "hardwareProfile":{"vmSize":"Standard_B2s"},"instanceView":{"hyperVGeneration":"V2"},
        "networkProfile":{"networkInterfaces":[{"id":")" +
                        VMConverter::ToUtf8(rg) +
                        R"(/providers/Microsoft.Network/networkInterfaces/vm1-nic","properties":{"primary":true}}]},
        "storageProfile":{"osDisk":{"name":"vm1-os","createOption":"Attach","caching":"ReadWrite","osType":"Windows",
                                    "managedDisk":{"id":")" +
                        sg + R"(vm1-os"}},
                          "dataDisks":[{"name":"vm1-data","createOption":"Attach","caching":"ReadWrite","lun":0,
                                        "managedDisk":{"id":")" +
                        sg + R"(vm1-data"}}]}}})"));
}

// Each row injects a failure for one method and path and names the operation that the log line
// must show. A refused PUT and a refused poll of the same resource are told apart by the
// "GetState" suffix.
TEST_F(AzureCreateVm, AFailureAtEachStepGivesItsLine)
{
    const struct {
        const char* method;
        const char* path;
        const char* line;
    } steps[] = {
        {"GET", "/resourcegroups", "GetResourceGroups"},
        {"PUT", "/vm1-nsg", "CreateNetworkSecurityGroups"},
        {"GET", "/vm1-nsg", "CreateNetworkSecurityGroups GetState"},
        {"PUT", "/vm1-ip", "CreatPublicIPAddresses"},
        {"GET", "/vm1-ip", "CreatPublicIPAddresses GetState"},
        {"PUT", "/vm1-vnet", "CreateVirtualNetwork"},
        {"GET", "/vm1-vnet", "CreateVirtualNetwork GetState"},
        {"PUT", "/vm1-nic", "CreateNetworkInterface"},
        {"GET", "/vm1-nic", "CreateNetworkInterface GetState"},
        {"PUT", "/disks/vm1-os", "CreateDisk"},
        {"GET", "/DiskOperations/", "CreateDisk GetStateAsyncOperation"},
        {"PUT", "/virtualMachines/vm1", "CreateVirtualMachine"},
        {"GET", "/virtualMachines/vm1", "CreateVirtualMachine GetState"},
    };
    for (const auto& step : steps) {
        // A new capture for each round, so that a line of an earlier round can't satisfy the
        // checks of this one.
        LogCapture log;
        sim.with([&](auto& m) {
            m.failMethod = step.method;
            m.failPath = step.path;
        });
        // The marker shows that a failed call leaves its output alone, which an empty start value
        // would not.
        std::wstring id = L"untouched";
        EXPECT_FALSE(converter->CreateVM(NewVmDescription(), id)) << step.line;
        EXPECT_EQ(id, L"untouched");
        EXPECT_TRUE(log.Has(std::string("ERROR: VMConverter::AzureConverter::CreateVM: ") + step.line +
                            " Status code: 409 Error code: Conflict Message: Injected failure."))
            << step.line;
        EXPECT_TRUE(log.Has(std::string("ERROR: VMConverter::AzureConverter::CreateVM: Error code: Step Message: ") +
                            step.path));
        std::wstring text;
        converter->GetLastError(text);
        EXPECT_EQ(text, L"Error sending request to Azure.\nInjected failure.") << step.line;
    }

    // A refused size listing is no failure; a description of another kind is.
    sim.with([](auto& m) {
        m.failMethod = "GET";
        m.failPath = "/skus";
    });
    std::wstring id;
    // The size listing is an aid and not a condition: the machine is created without its answer.
    EXPECT_TRUE(converter->CreateVM(NewVmDescription(), id));
    EXPECT_FALSE(converter->CreateVM(std::make_shared<ProxmoxVM_ForTest>(), id));

    // A disk import that fails ends the wait with the operation's error.
    LogCapture log;
    sim.with([](auto& m) {
        // Clearing the path switches the injected failure off, so that the failed import is the
        // only cause left.
        m.failPath.clear();
        m.accessState = "Failed";
    });
    EXPECT_FALSE(converter->CreateVM(NewVmDescription(), id));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::CreateVM: provisioningState - Failed"));
    std::wstring text;
    converter->GetLastError(text);
    EXPECT_EQ(text, L"Error sending request to Azure.\nThe disk operation failed.");
}

TEST_F(AzureCreateVm, AnExistingInterfaceByName)
{
    // The wanted interface is the second one, so taking the first one in the list would be
    // noticed.
    sim.with([](auto& m) { m.nics = {{"other-nic"}, {"chosen-nic"}}; });
    auto description = NewVmDescription();
    auto network = std::make_shared<NetworkAzure>();
    network->m_name = L"chosen-nic";
    description->m_networks = {network};
    std::wstring id;
    ASSERT_TRUE(converter->CreateVM(description, id));
    // The listing of interfaces directly follows that of the groups. No security group, address,
    // network or interface is created, so the machine's PUT moves up to index 6: two listings,
    // then two requests for each of two disks.
    const auto requests = Requests();
    EXPECT_EQ(requests[1], "GET /providers/Microsoft.Network/networkInterfaces");
    EXPECT_EQ(
        nlohmann::json::parse(sim.http().log()[6].body)["properties"]["networkProfile"]["networkInterfaces"][0]["id"],
        sim.subscriptionScope() + "/resourceGroups/rg-one/providers/Microsoft.Network/networkInterfaces/chosen-nic");

    LogCapture log;
    // The description shares this object, so the change takes effect there without assigning it
    // again.
    network->m_name = L"missing-nic";
    EXPECT_FALSE(converter->CreateVM(description, id));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::CreateVM: NetworkInterface is empty"));
    // The interface name is still missing, but now the group is reported, so the group is checked
    // first.
    description->m_resourceGroup = L"RG-ONE";
    EXPECT_FALSE(converter->CreateVM(description, id));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::CreateVM: ResourceGroup is empty"));
}

TEST_F(AzureCreateVm, AddsADataDiskAtAFreeLunAndSendsTheRestBack)
{
    sim.with([](auto& m) {
        // The machine gets its data disks at LUNs 0 and 2. The gap at 1 tells the lowest free LUN
        // from the next one after the highest, which would be 3.
        m.disks = {{"a-os", "rg-one", "westeurope", "Windows", 30, "V1"}, {"a-d0", "rg-one"}, {"a-d2", "rg-one"}};
        azuresim::Vm a{"vm-a",
                       "rg-one",
                       "westeurope",
                       "Standard_B2s",
                       "running",
                       "V1",
                       "a-os",
                       {{0, "a-d0"}, {2, "a-d2"}},
                       {"a-nic", "b-nic"},
                       {"3"}};
        m.vms = {a};
    });
    const std::string id =
        sim.subscriptionScope() + "/resourceGroups/rg-one/providers/Microsoft.Compute/virtualMachines/vm-a";
    auto disk = std::make_shared<HardDiskAzure>();
    disk->m_id = L"https://acct.blob.core.windows.net/vhds/extra.vhd";
    disk->m_fileName = L"extra";
    LogCapture log;
    // With true as the last argument the call is refused before any request is sent.
    EXPECT_FALSE(converter->AddVirtualDisk(FromUtf8(id), disk, true));
    EXPECT_TRUE(sim.http().log().empty());

    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    ASSERT_TRUE(converter->AddVirtualDisk(FromUtf8(upper), disk, false)); // ids match in any letter case
    EXPECT_EQ(disk->m_lun, 1);
    // Entry 0 is the listing in which the machine is found and entry 1 the import of the new disk.
    // The disk takes over the machine's zone 3, since Azure attaches a zonal disk only to a
    // machine in the same zone.
    const auto created = nlohmann::json::parse(sim.http().log()[1].body);
    EXPECT_EQ(created["zones"], nlohmann::json::array({"3"}));
    const auto update = nlohmann::json::parse(sim.with([](auto& m) { return m.lastVmUpdate; }));
    const auto& profile = update["properties"];
    // The update is a PUT of the complete model, so whatever is left out of it would be lost on
    // the machine. The second interface is the part that a model rebuilt from a few known fields
    // would drop.
    EXPECT_EQ(profile["networkProfile"]["networkInterfaces"].size(), 2u); // both interfaces stay
    EXPECT_EQ(profile["storageProfile"]["osDisk"]["name"], "a-os");
    const auto& data = profile["storageProfile"]["dataDisks"];
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0]["lun"], 0);
    EXPECT_EQ(data[1]["lun"], 2); // the others keep their LUNs
    // The new disk is appended at the end of the array, although its LUN lies between the other
    // two.
    EXPECT_EQ(data[2]["lun"], 1);
    EXPECT_EQ(data[2]["createOption"], "Attach");
    EXPECT_EQ(data[2]["managedDisk"]["id"],
              sim.subscriptionScope() + "/resourceGroups/rg-one/providers/Microsoft.Compute/disks/extra");
    EXPECT_EQ(update["zones"], nlohmann::json::array({"3"}));

    EXPECT_FALSE(converter->AddVirtualDisk(FromUtf8(id + "x"), disk, false));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AzureConverter::AddVirtualDisk: Don't found vm"));
    sim.with([](auto& m) {
        m.failMethod = "GET";
        m.failPath = "/providers/Microsoft.Compute/virtualMachines";
    });
    EXPECT_FALSE(converter->AddVirtualDisk(FromUtf8(id), disk, false));
    // Logged as a warning, yet the call fails and the text becomes the last error. The refused key
    // listing of a datastore, also a warning, leaves the last error empty.
    EXPECT_TRUE(log.Has("WARNING: VMConverter::AzureConverter::AddVirtualDisk: GetVirtualMachines Status code: 409 "
                        "Error code: Conflict Message: Injected failure."));
    std::wstring text;
    converter->GetLastError(text);
    EXPECT_EQ(text, L"Error sending request to Azure.\nInjected failure.");
}

// Checks the wrapper put around the service calls. It turns whatever the callable throws into
// false, a log line naming the operation and a text for the user.
TEST(AzureGuard, MapsEveryKindOfFailure)
{
    VMConverter::testing::LoadPhrases();
    LogCapture log;
    std::wstring text;
    EXPECT_TRUE(AzureConverter::TRY_CATCH("GetKeys", text, [] {}));
    // http_exception derives from std::exception, so it has to be caught ahead of the general case
    // to get its own "HTTP" line.
    EXPECT_FALSE(AzureConverter::TRY_CATCH("GetKeys", text, [] { throw web::http::http_exception("timeout"); }));
    EXPECT_TRUE(log.Has("ERROR: TRY_CATCH: HTTP GetKeys - timeout"));
    EXPECT_EQ(text, L"timeout");
    EXPECT_FALSE(AzureConverter::TRY_CATCH("GetDisk", text, [] { throw std::invalid_argument("stoi"); }));
    EXPECT_TRUE(log.Has("ERROR: TRY_CATCH: Exception GetDisk - stoi"));
    // An int is no std::exception and carries no message, so it ends in the last case with the
    // fixed text.
    EXPECT_FALSE(AzureConverter::TRY_CATCH("GetToken", text, [] { throw 5; }));
    EXPECT_TRUE(log.Has("ERROR: TRY_CATCH: GetToken - Unknown error"));
    EXPECT_EQ(text, L"Unknown error");
}

} // namespace
