// The bridge library against the simulated VirtualBox web service: what it
// exports, the inventory Connect loads, machine and medium creation, medium
// I/O and the faults, and the request bytes of three operations.
#include "vboxbridge/OracleWebAPI.h"
#include "httpfake/raw.h"
#include "vboxweb/service.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

using w32::testing::ScopedEnv;

namespace {

namespace fs = std::filesystem;

std::string LibraryPath()
{
    // Goes by the running test program, not by the working directory, so the tests can be started
    // from anywhere as long as "lib" lies beside the program.
    return (fs::read_symlink("/proc/self/exe").parent_path() / "lib" / "libvboxbridge.so").string();
}

// The library, loaded once as the programs load it.
struct Library {
    void* module = nullptr;
    GetOracleWebAPIHandlerFn get = nullptr;
    ReleaseOracleWebAPIHandlerFn release = nullptr;
    Library()
    {
        // RTLD_NOW makes a missing symbol fail here and not at the first call. RTLD_LOCAL keeps
        // the library's symbols out of the global scope, so the two functions are reached through
        // dlsym alone. After a failed load all three pointers stay null, which the tests assert on
        // before they build a Handler.
        module = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module) {
            get = reinterpret_cast<GetOracleWebAPIHandlerFn>(dlsym(module, "GetOracleWebAPIHandler"));
            release = reinterpret_cast<ReleaseOracleWebAPIHandlerFn>(dlsym(module, "ReleaseOracleWebAPIHandler"));
        }
    }
};
Library& Lib()
{
    // Loaded at the first call and kept until the program ends; a handler's code must stay mapped
    // for as long as the handler lives.
    static Library library;
    return library;
}

// Owns one handler of the library for a scope. What get returned goes back through release and is
// not deleted here, since the library made it. Pass a Handler by reference, as BridgeSim::Connect
// takes it: each object stands for one release.
struct Handler {
    IOracleWebAPI* api = Lib().get();
    ~Handler() { Lib().release(api); }
    IOracleWebAPI* operator->() { return api; }
};

// An encoder of the test's own, so that expected texts do not depend on the bridge. The bytes 0,
// 1, 2 make v = 258, whose four groups of six bits are 0, 0, 4 and 2: "AAEC".
std::string Base64(const std::string& bytes)
{
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for an input shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the uint8_t casts a byte above 127 could be sign-extended, where char is signed,
        // and spill into the groups before it.
        uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    // One byte left over gives two characters and "==", two bytes give three and "=". 4096 bytes
    // are 1365 groups and one byte, so they end in "==".
    if (i + 1 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8;
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

// Gives each test a simulated service of its own and points the bridge at it through
// VBOXBRIDGE_PORT. Tests prepare machines, media and faults on m_service, drive a Handler, then
// compare what the bridge reports with what the service recorded.
class BridgeSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test calls through a null function
        // pointer when the library did not load.
        ASSERT_NE(Lib().module, nullptr) << dlerror();
        ASSERT_NE(Lib().get, nullptr);
        Start({});
    }
    // Also called by tests that need other options; it then replaces the service SetUp started, so
    // it has to come before their Connect.
    void Start(vboxweb::Options options)
    {
        // The old service is gone before the new one is built; assigning without the reset would
        // have both alive for a moment.
        m_service.reset();
        m_service = std::make_unique<vboxweb::Service>(std::move(options));
        ASSERT_TRUE(m_service->start(0));
        // Same order for the environment: the old ScopedEnv ends before the new one begins, and
        // the new value needs the port that start has just settled.
        m_port.reset();
        m_port = std::make_unique<ScopedEnv>("VBOXBRIDGE_PORT", std::to_string(m_service->port()));
    }
    // Uses the account that the default Options accept; a test that sets its own account calls
    // Connect on the handler directly.
    bool Connect(Handler& h) { return h->Connect("127.0.0.1", "vbox", "secret"); }

    std::unique_ptr<vboxweb::Service> m_service;
    std::unique_ptr<ScopedEnv> m_port;
};

TEST(BridgeLibrary, ExportsOnlyItsTwoFunctions)
{
    // -D lists the dynamic symbols and --defined-only leaves out the imported ones. The quotes
    // keep a path with spaces in one piece.
    FILE* p = popen(("nm -D --defined-only '" + LibraryPath() + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        // The widths in the sscanf format are one less than each array, which leaves room for the
        // closing zero. A line without all three fields is passed over.
        char address[64], kind[8], name[400];
        if (sscanf(line, "%63s %7s %399s", address, kind, name) == 3)
            names.push_back(name);
    }
    pclose(p);
    // Sorted so that the order in which nm prints does not matter; one extra exported name is
    // enough to make the lists differ.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GetOracleWebAPIHandler", "ReleaseOracleWebAPIHandler"}));
}

TEST_F(BridgeSim, NewHandlerHoldsNothing)
{
    Handler h;
    EXPECT_TRUE(h->GetVMs().empty());
    EXPECT_TRUE(h->GetVMDisks().empty());
    EXPECT_TRUE(h->GetDisks().empty());
    EXPECT_TRUE(h->GetGuestOSTypes().empty());
    EXPECT_EQ(h->GetLastError(), "");
    EXPECT_EQ(h->GetDefaultMachineFolder(), "");
    // Callers have to expect a null host until a Connect has succeeded.
    EXPECT_EQ(h->GetHost(), nullptr);
}

TEST_F(BridgeSim, ConnectToAnEmptyHostAndWithAWrongPassword)
{
    Handler h;
    ASSERT_TRUE(Connect(h)) << h->GetLastError();
    EXPECT_TRUE(h->GetDisks().empty());
    ASSERT_NE(h->GetHost(), nullptr);
    // Address and name both repeat the host text given to Connect, while the id and version below
    // are the service's.
    EXPECT_EQ(h->GetHost()->address, "127.0.0.1");
    EXPECT_EQ(h->GetHost()->name, "127.0.0.1");
    EXPECT_EQ(h->GetHost()->id, "host-1");
    EXPECT_EQ(h->GetHost()->version, "7.1.4");
    EXPECT_EQ(h->GetDefaultMachineFolder(), "C:\\Users\\vbox\\VirtualBox VMs");
    // Only three families; in family order.
    auto types = h->GetGuestOSTypes();
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types.begin()->first, "Linux");
    EXPECT_EQ(types["Windows"], (std::vector<std::string>{"Windows10_64", "Windows11_64", "Windows2022_64"}));

    Handler wrong;
    EXPECT_FALSE(wrong->Connect("127.0.0.1", "vbox", "nope"));
    // The service's refusal.
    EXPECT_EQ(wrong->GetLastError(), "Invalid credentials");
    ScopedEnv refused("VBOXBRIDGE_PORT", "1"); // nothing listens: the reason alone, no word of credentials
    // From here to the end of the scope the variable names port 1, so a check that needs the
    // simulated service has to stand above it.
    EXPECT_FALSE(wrong->Connect("127.0.0.1", "vbox", "secret"));
    // rfind(text, 0) == 0 asks whether the message starts with text; what follows it is left open.
    // Other tests below use the same form.
    EXPECT_EQ(wrong->GetLastError().rfind("No answer from http://127.0.0.1:1/: refused connection", 0), 0u)
        << wrong->GetLastError();
    EXPECT_EQ(wrong->GetLastError().find("credentials"), std::string::npos) << wrong->GetLastError();
}

// A logon against a service that follows script: the error it left, and the
// address it named ("http://127.0.0.1:PORT/").
struct Logon {
    std::string error, address;
};
// Runs one logon that must fail. The checks are EXPECT and not ASSERT because ASSERT returns
// without a value, which a function returning Logon cannot do.
Logon LogOnTo(const httpfake::RawScript& script)
{
    httpfake::RawServer service(script, false);
    EXPECT_TRUE(service.start());
    ScopedEnv port("VBOXBRIDGE_PORT", std::to_string(service.port()));
    Handler h;
    EXPECT_FALSE(h->Connect("127.0.0.1", "vbox", "secret"));
    // The error text is copied out while the handler still exists. The address uses the port the
    // server was given, which is why the expected messages are put together only after the logon.
    Logon logon{h->GetLastError(), "http://127.0.0.1:" + std::to_string(service.port()) + "/"};
    service.stop();
    return logon;
}

// A peer that answers the logon, but not as the service does: its failure is
// named for what it is, never for a refused account (which only a fault of
// the service is).
TEST(BridgeTransport, ABrokenAnswerToTheLogonIsNoRefusedAccount)
{
    ASSERT_NE(Lib().get, nullptr);
    using namespace std::chrono_literals;
    // Builds a script that sends one fixed reply. head and body are captured by value because the
    // script runs after this call has returned.
    auto answer = [](std::string head, std::string body = "") {
        return [head, body](httpfake::RawConnection& c) {
            // The request is read before the reply goes out: closing a TCP connection with unread
            // input can reset it and lose the reply on the way.
            c.readRequest();
            c.write(head + body);
            c.pause(200ms);
            c.close();
        };
    };
    struct Case {
        const char* name;
        httpfake::RawScript script;
        std::string reason; // a part of it
    } cases[] = {
        {"endless headers",
         [](httpfake::RawConnection& c) {
             c.readRequest();
             c.write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n");
             // Each header line has 112 bytes, so the full run would send about 11 MB. The loop
             // ends sooner when a write fails, that is when the bridge has given up and closed.
             for (int i = 0; i < 100000 && c.write("X-Filler: " + std::string(100, 'x') + "\r\n"); ++i) { }
             c.close();
         },
         "No valid answer to the logon"},
        {"a redirect", answer("HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n"),
         "HTTP 302"},
        {"a page that is no SOAP reply",
         answer("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\n", "not here!"),
         "HTTP 404"},
        {"a body longer than the bound",
         answer("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 999999999999\r\n\r\n", "<a>"),
         "No valid answer to the logon"},
        {"a cut body",
         answer("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5000\r\n\r\n",
                "<?xml version=\"1.0\"?><SOAP-ENV:Envelope"),
         "holds no whole SOAP message"},
    };
    // Set once for all the cases, so that a peer that leaves the bridge waiting costs seconds and
    // not the length of its script.
    ScopedEnv timeout("VBOXBRIDGE_TIMEOUT", "2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [error, address] = LogOnTo(c.script);
        EXPECT_EQ(error.find("credentials"), std::string::npos) << error;
        // The first "http" of the message has to be the start of the address that was asked, so
        // the redirect's target may not be named before it. find is case-sensitive: "HTTP 302"
        // does not count as a match.
        EXPECT_EQ(error.find(address), error.find("http")) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The password that was sent must not turn up in a message that may be shown or logged.
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
}

// Services that take the connection and then fail it: the logon ends after
// the receive time-out (here 1 s) with the reason, instead of waiting for as
// long as the service stays up.
TEST(BridgeTransport, ALogonWithoutAnAnswerEndsWithTheReason)
{
    ASSERT_NE(Lib().get, nullptr);
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        httpfake::RawScript script;
        std::string reason;
    } cases[] = {
        {"accepts and never answers", [](httpfake::RawConnection& c) { c.pause(60s); }, "time-out"},
        {"sends a byte a second",
         [](httpfake::RawConnection& c) {
             c.readRequest();
             // One byte every 200 ms, up to 60 bytes or about 12 s. Each gap is shorter than the
             // time-out of 1 s, so a limit that started anew with each byte would not fire; the
             // wait as a whole has to be bounded.
             for (int i = 0; i < 60 && c.write(i ? "a" : "H"); ++i)
                 if (!c.pause(200ms))
                     return;
         },
         "time-out"},
        {"closes without a reply",
         [](httpfake::RawConnection& c) {
             c.readRequest();
             // The request has been taken in full, so the bridge sees an orderly end of the
             // connection and no reply, which has a reason of its own.
             c.close();
         },
         "connection closed"},
    };
    // Has to stay well below the 60 s pause of the first script, or the test could no longer tell
    // the time-out from the peer's own end.
    ScopedEnv timeout("VBOXBRIDGE_TIMEOUT", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [error, address] = LogOnTo(c.script);
        // The whole beginning is compared, so the address must be the one asked and the reason
        // must follow it at once. Details after the reason are free.
        const std::string prefix = "No answer from " + address + ": " + c.reason;
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    }
}

TEST_F(BridgeSim, ConnectLoadsMachinesWithTheirHardDisks)
{
    // The variants decide the dynamic flag checked below: a.vdi with "Fixed" is not dynamic, b.vdi
    // with "VdiZeroExpand" and c.vdi with "Standard" alone are.
    m_service->AddMedium({"C:\\VMs\\Win\\a.vdi", 1 << 20, {"Standard", "Fixed"}});
    m_service->AddMedium({"C:\\VMs\\Win\\b.vdi", 2 << 20, {"Standard", "VdiZeroExpand"}});
    m_service->AddMedium({"C:\\VMs\\Win\\c.vdi", 3 << 20, {"Standard"}});
    m_service->AddMedium({"C:\\iso\\setup.iso", 4096, {"Standard"}});
    // The last value marks the medium as inaccessible; the second machine has it as its only disk.
    m_service->AddMedium({"C:\\VMs\\Gone\\gone.vdi", 5 << 20, {"Standard"}, true});
    vboxweb::MachineSpec win;
    win.name = "Win";
    win.folder = "C:\\VMs\\Win";
    win.firmware = "EFI";
    win.state = "Running";
    win.memoryMB = 4096;
    win.cpus = 2;
    win.attachments = {{"HardDisk", "C:\\VMs\\Win\\a.vdi"},
                       {"DVD", "C:\\iso\\setup.iso"},
                       {"HardDisk", "C:\\VMs\\Win\\b.vdi"},
                       {"HardDisk", "C:\\VMs\\Win\\c.vdi"}};
    m_service->AddMachine(win);
    vboxweb::MachineSpec bsd;
    bsd.name = "Bsd";
    // An OS type outside the three families the bridge keeps, so that the machine has to load
    // without a family.
    bsd.osTypeId = "FreeBSD_64";
    bsd.state = "Paused";
    bsd.folder = "/home/u/VMs/Bsd";
    bsd.attachments = {{"HardDisk", "C:\\VMs\\Gone\\gone.vdi"}};
    m_service->AddMachine(bsd);

    Handler h;
    ASSERT_TRUE(Connect(h)) << h->GetLastError();
    ASSERT_TRUE(Connect(h)); // a second Connect replaces, never doubles
    // Despite its name GetDisks returns the machines, each with its disks inside; GetVMs returns
    // their names and GetVMDisks the disk names by machine name.
    auto vms = h->GetDisks();
    ASSERT_EQ(vms.size(), 2u);
    const auto& w = *vms[0];
    EXPECT_EQ(w.name, "Win");
    EXPECT_EQ(w.osFamily, "Windows");
    EXPECT_EQ(w.firmware, 1);
    // 0 stands for a running machine. The paused one below has 1, so the flag tells "Running" from
    // other states and does not mean powered off.
    EXPECT_EQ(w.notRunning, 0);
    EXPECT_EQ(w.memorySize, 4096u);
    EXPECT_EQ(w.cpuCount, 2u);
    EXPECT_EQ(w.folder, "C:\\VMs\\Win");
    // Compares pointers: the machine shares the very Host object that GetHost returns, also after
    // the second Connect has replaced both.
    EXPECT_EQ(w.host, h->GetHost());
    ASSERT_EQ(w.disks.size(), 3u); // the DVD is passed over
    EXPECT_EQ(w.disks[0]->name, "a.vdi");
    EXPECT_EQ(w.disks[0]->location, "C:\\VMs\\Win\\a.vdi");
    EXPECT_EQ(w.disks[0]->logicalSize, 1 << 20);
    EXPECT_FALSE(w.disks[0]->dynamic);
    EXPECT_TRUE(w.disks[1]->dynamic);
    EXPECT_TRUE(w.disks[2]->dynamic);
    const auto& b = *vms[1];
    EXPECT_EQ(b.osFamily, ""); // a family the bridge drops
    EXPECT_EQ(b.notRunning, 1);
    EXPECT_EQ(b.firmware, 0);
    EXPECT_EQ(b.folder, "/home/u/VMs/Bsd");
    ASSERT_EQ(b.disks.size(), 1u); // an inaccessible medium keeps only its size
    EXPECT_EQ(b.disks[0]->location, "");
    EXPECT_EQ(b.disks[0]->logicalSize, 5 << 20);
    EXPECT_EQ(h->GetVMs(), (std::vector<std::string>{"Win", "Bsd"}));
    EXPECT_EQ(h->GetVMDisks()["Win"], (std::vector<std::string>{"a.vdi", "b.vdi", "c.vdi"}));
    // operator[] gives an empty list for a missing key as well, so this says only that the
    // inaccessible disk adds no name.
    EXPECT_TRUE(h->GetVMDisks()["Bsd"].empty());
}

TEST_F(BridgeSim, AFaultGivesTheSubcodeAndTextAndEmptiesTheMachines)
{
    vboxweb::MachineSpec vm;
    vm.name = "One";
    m_service->AddMachine(vm);
    Handler h;
    ASSERT_TRUE(Connect(h));
    ASSERT_EQ(h->GetDisks().size(), 1u);
    // Hits the bridge while it loads a machine, after the logon and the machine list have gone
    // well, so the second Connect fails half-way.
    m_service->AddFault({vboxweb::Fault::SoapFault, "IMachine_getCPUCount", 0, "Object is gone"});
    EXPECT_FALSE(Connect(h));
    // The form of a service fault: subcode, then the fault's text, then a full stop that the
    // bridge adds.
    EXPECT_EQ(h->GetLastError(), "SOAP subcode: SOAP-ENV:Client. Fault: Object is gone.");
    // The machine of the first Connect is gone too: after a failure the list is empty and not a
    // mix of old and new.
    EXPECT_TRUE(h->GetDisks().empty());
}

// Creates a machine with two new disks, writes both and closes them.
struct Written {
    std::string machine;
    std::string first, second; // bytes written at offset 0 of each
};

TEST_F(BridgeSim, CreateVMCreateDiskTwiceWriteAndCloseIO)
{
    Handler h;
    ASSERT_TRUE(Connect(h));
    auto vm = std::make_shared<OracleUtils::VM>();
    vm->name = "Win";
    vm->osFamily = "Windows";
    vm->osTypeId = "Windows11_64";
    vm->firmware = 1;
    vm->memorySize = 4096;
    vm->cpuCount = 2;
    ASSERT_TRUE(h->CreateVM(vm)) << h->GetLastError();
    // CreateVM writes the new machine's id into the object it was given; the CreateDisk calls
    // below need it.
    EXPECT_FALSE(vm->id.empty());
    // CreateVM moves this folder from the host's default to the new machine's own, and the disks
    // created next go below it.
    EXPECT_EQ(h->GetDefaultMachineFolder(), "C:\\Users\\vbox\\VirtualBox VMs\\Win");
    // The architecture comes with the known OS type, so CreateVM does not ask the host again. An
    // unknown type does cause a second request, as ShortWriteAndFailedBaseStorageFail shows.
    auto names = m_service->CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "IHost_getArchitecture"), 1); // only at Connect

    // A medium named disk1.vdi exists already: the new one becomes disk1-0.
    m_service->AddMedium({"D:\\other\\disk1.vdi", 512, {"Standard"}});
    auto fixed = std::make_shared<OracleUtils::Disk>();
    // Only the name counts, not the extension: "disk1.vmdk" is cut to "disk1", which the medium in
    // the other folder has taken, so it becomes "disk1-0" and gets ".vdi".
    fixed->location = "disk1.vmdk";
    fixed->logicalSize = 1 << 20;
    fixed->dynamic = false;
    ASSERT_TRUE(h->CreateDisk(vm->id, fixed)) << h->GetLastError();
    const std::string one(4096, 'A');
    // The count is that of the decoded bytes, 4096, and not the length of the Base64 text, which
    // is 5464.
    ASSERT_TRUE(h->WriteBuffer(Base64(one), 4096, 8192));
    auto dynamic = std::make_shared<OracleUtils::Disk>();
    dynamic->location = "data.vhdx";
    dynamic->logicalSize = 2 << 20;
    dynamic->dynamic = true;
    // Called while the first disk's medium I/O is still open. Writes go to the newest disk from
    // here on, and the CloseIO below finishes both.
    ASSERT_TRUE(h->CreateDisk(vm->id, dynamic)) << h->GetLastError();
    // Three control bytes, a space and "two": 7 bytes, the count passed below.
    const std::string two = "\x01\x02\x03 two";
    ASSERT_TRUE(h->WriteBuffer(Base64(two), 7, 512));
    ASSERT_TRUE(h->CloseIO()) << h->GetLastError();

    auto machines = m_service->Machines();
    ASSERT_EQ(machines.size(), 1u);
    // Refers into the local vector, so m keeps the state read here and is still valid for the
    // OpenDisk calls further down.
    const auto& m = machines[0];
    EXPECT_TRUE(m.registered);
    // Follows from the Windows family; the Linux machine of the next test gets "VMSVGA".
    EXPECT_EQ(m.graphicsController, "VBoxSVGA");
    EXPECT_EQ(m.vram, 16u);
    EXPECT_EQ(m.firmware, "EFI");
    EXPECT_EQ(m.memoryMB, 4096u);
    EXPECT_EQ(m.cpus, 2u);
    EXPECT_FALSE(m.locked);
    EXPECT_EQ(m.controllers, (std::vector<std::string>{"Controller0/SATA"})); // added once
    names = m_service->CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "IMachine_addStorageController"), 1);
    ASSERT_EQ(m.attachments.size(), 2u);
    // Ports count up from 0 in the order of the CreateDisk calls.
    EXPECT_EQ(m.attachments[0].port, 0);
    EXPECT_EQ(m.attachments[0].mediumLocation, "C:\\Users\\vbox\\VirtualBox VMs\\Win\\Disks\\disk1-0.vdi");
    EXPECT_EQ(m.attachments[1].port, 1);
    EXPECT_EQ(m.attachments[1].mediumLocation, "C:\\Users\\vbox\\VirtualBox VMs\\Win\\Disks\\data.vdi");
    for (const auto& medium : m_service->Media()) {
        if (medium.location.find("disk1-0") != std::string::npos) {
            EXPECT_EQ(medium.compactions, 0); // fixed: not compacted
        }
        if (medium.location.find("data.vdi") != std::string::npos) {
            EXPECT_EQ(medium.compactions, 1);
        }
    }

    // Read back through OpenDisk, which opens the source for reading only.
    ASSERT_TRUE(h->OpenDisk("host", "MyVM", m.attachments[0].mediumLocation)) << h->GetLastError();
    auto calls = m_service->Calls();
    // The open has to be the last request of OpenDisk; a read sent along with it would show up
    // here.
    EXPECT_EQ(calls.back().operation, "IMedium_openForIO");
    EXPECT_EQ(calls.back().args, (std::vector<std::string>{"false"}));
    std::string data;
    ASSERT_TRUE(h->ReadBuffer(data, 4096, 8192));
    EXPECT_EQ(data, Base64(one)); // the service wraps at 76 columns; the bridge unwraps
    EXPECT_EQ(data.find('\n'), std::string::npos);
    // Opened without closing the first disk: the read below must come from the newly opened medium
    // and not from the one before.
    ASSERT_TRUE(h->OpenDisk("host", "MyVM", m.attachments[1].mediumLocation));
    ASSERT_TRUE(h->ReadBuffer(data, 7, 512));
    EXPECT_EQ(data, Base64(two));
    // OpenDisk's medium I/O stays open after CloseIO.
    m_service->ClearCalls();
    // The attachments were dealt with by the first CloseIO and OpenDisk adds none, so there is
    // nothing left to close.
    EXPECT_TRUE(h->CloseIO());
    names = m_service->CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "IMediumIO_close"), 0);
}

TEST_F(BridgeSim, AFaultAtTheSecondOfThreeAttachmentsStopsThere)
{
    Handler h;
    ASSERT_TRUE(Connect(h));
    auto vm = std::make_shared<OracleUtils::VM>();
    vm->name = "Three";
    vm->osFamily = "Linux";
    vm->osTypeId = "Ubuntu_64";
    ASSERT_TRUE(h->CreateVM(vm));
    // Three disks stay pending, since CreateDisk alone attaches nothing; the attach requests come
    // with CloseIO.
    for (const char* name : {"a.vmdk", "b.vmdk", "c.vmdk"}) {
        auto d = std::make_shared<OracleUtils::Disk>();
        d->location = name;
        d->logicalSize = 65536;
        ASSERT_TRUE(h->CreateDisk(vm->id, d)) << h->GetLastError();
    }
    // The 2 picks the second attach request: the first goes through and the third must not be
    // sent.
    m_service->AddFault({vboxweb::Fault::SoapFault, "IMachine_attachDevice", 2, "Port is busy"});
    EXPECT_FALSE(h->CloseIO());
    EXPECT_EQ(h->GetLastError(), "SOAP subcode: SOAP-ENV:Client. Fault: Port is busy.");
    auto m = m_service->Machines()[0];
    EXPECT_EQ(m.graphicsController, "VMSVGA");
    // What was attached before the fault stays on the machine; it is not rolled back.
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_FALSE(m.locked); // the fault routine unlocks
    auto names = m_service->CallNames();
    // One request that worked and one that failed; a third would mean that the loop went on after
    // the fault.
    EXPECT_EQ(std::count(names.begin(), names.end(), "IMachine_attachDevice"), 2);
}

TEST_F(BridgeSim, ShortWriteAndFailedBaseStorageFail)
{
    Handler h;
    ASSERT_TRUE(Connect(h));
    auto vm = std::make_shared<OracleUtils::VM>();
    vm->name = "Short";
    vm->osTypeId = "NoSuchType"; // platform from the host
    ASSERT_TRUE(h->CreateVM(vm));
    auto names = m_service->CallNames();
    // One request from Connect and one from CreateVM, which finds no architecture for the unknown
    // type.
    EXPECT_EQ(std::count(names.begin(), names.end(), "IHost_getArchitecture"), 2);
    auto d = std::make_shared<OracleUtils::Disk>();
    d->location = "short.raw";
    d->logicalSize = 65536;
    ASSERT_TRUE(h->CreateDisk(vm->id, d));
    // The service takes the first write but reports one byte less than it was sent, so the bridge
    // has to compare the count itself; no SOAP fault tells it.
    m_service->AddFault({vboxweb::Fault::ShortWrite, "IMediumIO_write", 1});
    EXPECT_FALSE(h->WriteBuffer(Base64(std::string(512, 'x')), 512, 0));
    EXPECT_EQ(h->GetLastError(), "Short write: 511 of 512 bytes written at offset 0.");
    // The same write again goes through: a short write leaves the medium I/O in place, so the
    // caller can repeat it on the same handler.
    EXPECT_TRUE(h->WriteBuffer(Base64(std::string(512, 'x')), 512, 0));

    vboxweb::Fault failed;
    ASSERT_TRUE(vboxweb::parse_fault("basestorage-result=-2147467259", failed));
    m_service->AddFault(failed);
    EXPECT_FALSE(h->CreateDisk(vm->id, d));
    // A failing result code has its own message, with the number in it, instead of the "SOAP
    // subcode" form.
    EXPECT_EQ(h->GetLastError(), "Unable to create BaseStorage. ResultCode = -2147467259");
    EXPECT_FALSE(m_service->Machines()[0].locked); // released, not left locked
}

TEST_F(BridgeSim, CreateVMFirmwareAndDiskFolderOfAHostThatIsNotWindows)
{
    vboxweb::Options options;
    options.defaultMachineFolder = "/home/u/VirtualBox VMs";
    // Takes the place of the service from SetUp, which has a Windows folder. The "/" in this
    // folder is what the bridge picks its separator by.
    Start(options);
    Handler h;
    ASSERT_TRUE(Connect(h));
    // The bridge's number on the left, the service's name on the right: 0 gives BIOS, and 1 and 2
    // both give EFI.
    const std::pair<int, const char*> firmware[] = {{0, "BIOS"}, {1, "EFI"}, {2, "EFI"}};
    for (auto [value, expected] : firmware) {
        auto vm = std::make_shared<OracleUtils::VM>();
        vm->name = "fw" + std::to_string(value);
        vm->firmware = value;
        ASSERT_TRUE(h->CreateVM(vm));
        EXPECT_EQ(m_service->Machines().back().firmware, expected);
    }
    auto d = std::make_shared<OracleUtils::Disk>();
    d->location = "disk.vmdk";
    d->logicalSize = 4096;
    // The machine objects ended with the loop, so the newest machine is named by the service's own
    // reference. It is fw2, whose folder the path below has to contain.
    ASSERT_TRUE(h->CreateDisk(m_service->Machines().back().ref, d));
    auto media = m_service->Media();
    EXPECT_TRUE(std::any_of(media.begin(), media.end(), [](const vboxweb::MediumState& m) {
        // The folder "/home/u/VirtualBox VMs/fw2" plus "/Disks/" plus the name: no "\" may slip
        // in, or the host would take it as part of a file name.
        return m.location == "/home/u/VirtualBox VMs/fw2/Disks/disk.vdi";
    }));
}

TEST_F(BridgeSim, WorkingStateEdges)
{
    Handler h;
    ASSERT_TRUE(Connect(h));
    // No medium I/O yet: an empty reference, which the service refuses.
    std::string data = "kept";
    EXPECT_FALSE(h->ReadBuffer(data, 512, 0));
    // A failed read leaves the caller's buffer as it was.
    EXPECT_EQ(data, "kept");
    EXPECT_EQ(m_service->Calls().back().self, "");
    // Four Base64 characters carry three bytes, so the count fits the data and it is the missing
    // medium I/O that fails the write.
    EXPECT_FALSE(h->WriteBuffer("AAAA", 3, 0));
    // No working machine: CloseIO sends an empty machine reference.
    EXPECT_FALSE(h->CloseIO());
    // The lock is the last request: once it is refused, CloseIO neither saves nor unlocks.
    EXPECT_EQ(m_service->Calls().back().operation, "IMachine_lockMachine");
    EXPECT_EQ(m_service->Calls().back().self, "");

    auto vm = std::make_shared<OracleUtils::VM>();
    vm->name = "Edges";
    ASSERT_TRUE(h->CreateVM(vm));
    m_service->ClearCalls();
    EXPECT_TRUE(h->CloseIO()); // nothing pending: lock, save, unlock
    // Compares the full sequence, so a needless request or a change of order fails the test.
    // Settings are saved before the unlock because the machine can be changed only under the lock.
    EXPECT_EQ(m_service->CallNames(),
              (std::vector<std::string>{"IWebsessionManager_getSessionObject", "IMachine_lockMachine",
                                        "ISession_getMachine", "IMachine_saveSettings", "ISession_unlockMachine"}));

    // A CreateVM between a CreateDisk and its CloseIO drops that disk unclosed.
    auto d = std::make_shared<OracleUtils::Disk>();
    d->location = "dropped.vmdk";
    d->logicalSize = 4096;
    // Dynamic, so that the disk would be compacted if CloseIO still knew of it; otherwise the
    // count of compactions below would prove nothing.
    d->dynamic = true;
    ASSERT_TRUE(h->CreateDisk(vm->id, d));
    auto other = std::make_shared<OracleUtils::VM>();
    other->name = "Other";
    ASSERT_TRUE(h->CreateVM(other));
    // Cleared so that the counts below cover this CloseIO alone and not the two CreateVM calls.
    m_service->ClearCalls();
    EXPECT_TRUE(h->CloseIO());
    auto names = m_service->CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "IMediumIO_close"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "IMedium_compact"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "IMachine_attachDevice"), 0);
}

// ------------------------------------------------------------ the wire

// A relay between the bridge and the service that keeps what the bridge sent.
class Recorder {
public:
    // Port 0 lets the system choose a free port, which getsockname then reads back. The thread
    // starts last, when the listener and all the members Run uses are ready.
    explicit Recorder(uint16_t target) : m_target(target)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listener, 8);
        socklen_t n = sizeof a;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~Recorder()
    {
        // The flag is set before the shutdown that wakes accept, so Run finds it when it looks
        // again. The join also waits for a connection still being relayed, so the Handler has to
        // go first; it does when declared after the Recorder.
        m_stop = true;
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_thread.join();
    }
    uint16_t port() const { return m_port; }
    std::string Sent()
    {
        // Run appends from its own thread, so the text is copied under the lock.
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sent;
    }

private:
    void Run()
    {
        // Serves one connection at a time; another one waits in the listen queue until both
        // directions of the first have ended.
        while (!m_stop) {
            int client = accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(m_target);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // Replies are carried back by a second thread, since this one blocks on the requests;
            // with one thread for both, each side could wait for the other.
            std::thread back([client, server] {
                char buf[65536];
                ssize_t n;
                while ((n = read(server, buf, sizeof buf)) > 0)
                    if (write(client, buf, size_t(n)) != n)
                        break;
                // Closes just the sending half, which passes the end of the service's replies on
                // to the bridge.
                shutdown(client, SHUT_WR);
            });
            char buf[65536];
            ssize_t n;
            while ((n = read(client, buf, sizeof buf)) > 0) {
                {
                    // Kept before it is forwarded: once the bridge has the reply to a request,
                    // that request is certain to be in Sent().
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_sent.append(buf, size_t(n));
                }
                if (write(server, buf, size_t(n)) != n)
                    break;
            }
            // Tells the service that no more requests will come, so it can end its side and let
            // the other thread run out. The sockets are closed only after the join, as that thread
            // still uses both numbers.
            shutdown(server, SHUT_WR);
            back.join();
            close(client);
            close(server);
        }
    }
    uint16_t m_target, m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_sent;
};

// The SOAP body of the first request whose body holds element.
std::string Body(const std::string& sent, const std::string& element)
{
    // The ">" is part of the search, so an element whose name merely begins the same way is not
    // taken.
    const auto at = sent.find("<vbox:" + element + ">");
    if (at == std::string::npos)
        return "";
    // Searches backwards from the element for the nearest body, which skips the bodies of earlier
    // requests.
    const auto start = sent.rfind("<SOAP-ENV:Body>", at);
    const auto end = sent.find("</SOAP-ENV:Body>", at);
    // 16 is the length of "</SOAP-ENV:Body>", so the closing tag is part of the result.
    return sent.substr(start, end + 16 - start);
}

TEST_F(BridgeSim, RequestBytesOfLogonCreateMediumAndWrite)
{
    Recorder recorder(m_service->port());
    // Overrides the port set by the fixture, so the bridge talks to the recorder, which passes
    // everything on to the service.
    ScopedEnv port("VBOXBRIDGE_PORT", std::to_string(recorder.port()));
    Handler h;
    ASSERT_TRUE(Connect(h));
    auto vm = std::make_shared<OracleUtils::VM>();
    vm->name = "Wire";
    vm->osFamily = "Windows";
    vm->osTypeId = "Windows10_64";
    ASSERT_TRUE(h->CreateVM(vm));
    auto d = std::make_shared<OracleUtils::Disk>();
    d->location = "wire.vmdk";
    d->logicalSize = 1024;
    d->dynamic = true;
    ASSERT_TRUE(h->CreateDisk(vm->id, d));
    ASSERT_TRUE(h->WriteBuffer("AAEC", 3, 512));
    // Taken after the last call has returned, so the requests of all the calls above are in it.
    const std::string sent = recorder.Sent();

    EXPECT_NE(sent.find("POST / HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(sent.find("xmlns:vbox=\"http://www.virtualbox.org/\""), std::string::npos);
    EXPECT_EQ(Body(sent, "IWebsessionManager_logon"),
              "<SOAP-ENV:Body><vbox:IWebsessionManager_logon><username>vbox</username><password>secret</password>"
              "</vbox:IWebsessionManager_logon></SOAP-ENV:Body>");
    // Shows what becomes of "wire.vmdk": the new machine's folder, "Disks", the name without its
    // extension, and ".vdi".
    EXPECT_EQ(Body(sent, "IVirtualBox_createMedium"),
              "<SOAP-ENV:Body><vbox:IVirtualBox_createMedium><_this>vbox-1</_this><format>vdi</format>"
              "<location>C:\\Users\\vbox\\VirtualBox VMs\\Wire\\Disks\\wire.vdi</location>"
              "<accessMode>ReadWrite</accessMode><aDeviceTypeType>HardDisk</aDeviceTypeType>"
              "</vbox:IVirtualBox_createMedium></SOAP-ENV:Body>");
    const auto io = m_service->Calls();
    // The service chooses the reference of the medium I/O, so the expected text takes it from the
    // service's own record of the write.
    std::string ioRef;
    for (const auto& c : io)
        if (c.operation == "IMediumIO_write")
            ioRef = c.self;
    EXPECT_EQ(Body(sent, "IMediumIO_write"),
              "<SOAP-ENV:Body><vbox:IMediumIO_write><_this>" + ioRef +
                  "</_this><offset>512</offset><data>AAEC</data></vbox:IMediumIO_write></SOAP-ENV:Body>");
}

// A host that answers each request with what answer makes of its operation.
class CannedHost {
public:
    explicit CannedHost(std::function<std::string(const std::string& operation)> answer) : m_answer(std::move(answer))
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listener, 8);
        socklen_t n = sizeof a;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        // Started last, when the listener is ready and m_answer and operations are built; Run uses
        // all three at once.
        m_thread = std::thread([this] { Run(); });
    }
    ~CannedHost()
    {
        // Makes the waiting accept fail, which is how Run ends; the thread must be joined before
        // its members go.
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_thread.join();
    }
    uint16_t port() const { return m_port; }
    // Run adds an operation before it writes the reply, so a test should read this only after its
    // call to the bridge has returned.
    std::vector<std::string> operations;

private:
    void Run()
    {
        for (;;) {
            int client = accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            std::string request;
            char buf[4096];
            ssize_t got;
            // The opening tag has attributes after "Envelope", so "Envelope>" first matches at the
            // closing tag, when the whole request is there.
            while (request.find("Envelope>") == std::string::npos && (got = read(client, buf, sizeof buf)) > 0)
                request.append(buf, size_t(got));
            const auto at = request.find("<vbox:");
            // The 6 skips "<vbox:", and the name ends at ">" or a space:
            // "<vbox:IVirtualBox_getMachines>" gives "IVirtualBox_getMachines".
            const std::string op =
                at == std::string::npos ? "" : request.substr(at + 6, request.find_first_of("> ", at) - at - 6);
            operations.push_back(op);
            const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                                     "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                     "xmlns:vbox=\"http://www.virtualbox.org/\"><SOAP-ENV:Body><vbox:" +
                                     op + "Response>" + m_answer(op) + "</vbox:" + op +
                                     "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
            // Run answers one request for each connection it accepts, and "Connection: close"
            // tells the bridge to open a new one for the next.
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            size_t sent = 0;
            // A write may take just a part of a long reply, so the rest is sent in further rounds;
            // it stops when the bridge has hung up.
            while (sent < reply.size()) {
                const ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            close(client);
        }
    }
    std::function<std::string(const std::string&)> m_answer;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// Answers a connection with machines listed count times.
std::string Inventory(const std::string& op, size_t machines, const std::string& extra)
{
    // extra stands in for the whole list of OS types; an empty text is an empty list. Operations
    // without a case of their own get one short text, which is enough for Connect to go on.
    if (op == "IPlatformProperties_getSupportedGuestOSTypes")
        return extra;
    if (op == "IVirtualBox_getMachines") {
        std::string list;
        for (size_t i = 0; i < machines; ++i)
            list += "<returnval>m</returnval>";
        return list;
    }
    return "<returnval>x</returnval>";
}

TEST(BridgeBounds, AListLongerThanTheBoundIsRefused)
{
    ASSERT_NE(Lib().get, nullptr);
    {
        // The same host with an empty list is accepted first, which shows that the refusal below
        // comes from the length and not from the canned replies. The block ends this host before
        // the next one starts.
        CannedHost empty([](const std::string& op) { return Inventory(op, 0, ""); });
        ScopedEnv port("VBOXBRIDGE_PORT", std::to_string(empty.port()));
        Handler h;
        EXPECT_TRUE(h->Connect("127.0.0.1", "u", "p")) << h->GetLastError();
    }
    // At 24 bytes an entry the list comes to about 2.4 MB, all of it well-formed.
    CannedHost many([](const std::string& op) { return Inventory(op, 100001, ""); });
    ScopedEnv port("VBOXBRIDGE_PORT", std::to_string(many.port()));
    Handler h;
    EXPECT_FALSE(h->Connect("127.0.0.1", "u", "p"));
    // The host sent no fault, yet a reply refused while it is read is reported in the same form as
    // one.
    EXPECT_EQ(h->GetLastError().rfind("SOAP subcode: ", 0), 0u) << h->GetLastError();
    // Connect stopped at the list and asked nothing about any of the machines in it.
    EXPECT_EQ(many.operations.back(), "IVirtualBox_getMachines");
    EXPECT_TRUE(h->GetDisks().empty());
}

TEST(BridgeBounds, DeeplyNestedRepliesDoNotExhaustTheStack)
{
    ASSERT_NE(Lib().get, nullptr);
    std::string nested;
    // 100000 tags opened and then closed again: valid XML, but a reader that calls itself for each
    // level would need as many stack frames.
    for (int i = 0; i < 100000; ++i)
        nested += "<t>";
    for (int i = 0; i < 100000; ++i)
        nested += "</t>";
    // The function refers to nested, which is declared before the host and so outlives its thread.
    CannedHost deep([&](const std::string& op) { return Inventory(op, 0, "<returnval>" + nested + "</returnval>"); });
    ScopedEnv port("VBOXBRIDGE_PORT", std::to_string(deep.port()));
    Handler h;
    h->Connect("127.0.0.1", "u", "p"); // refused or passed over, but answered
    // Holds whether Connect refused the reply or skipped the entry, since neither may leave an OS
    // type behind. Getting here at all shows that the process survived.
    EXPECT_TRUE(h->GetGuestOSTypes().empty());
}

} // namespace

namespace {

// A service that stops in the middle of a copy: the read fails with the
// transport's reason, never with an empty fault.
TEST_F(BridgeSim, AServiceThatStopsMidCopyGivesTheTransportsReason)
{
    m_service->AddMedium({"C:\\VMs\\Src\\a.vdi", 1 << 20, {"Standard"}});
    vboxweb::MachineSpec src;
    src.name = "Src";
    src.attachments = {{"HardDisk", "C:\\VMs\\Src\\a.vdi"}};
    m_service->AddMachine(src);
    Handler h;
    ASSERT_TRUE(Connect(h)) << h->GetLastError();
    // The medium is found by its location alone; the first two arguments may be empty.
    ASSERT_TRUE(h->OpenDisk("", "", "C:\\VMs\\Src\\a.vdi")) << h->GetLastError();
    std::string data;
    // Proves that the copy was under way, so the failure below is due to the stop and not to the
    // open.
    ASSERT_TRUE(h->ReadBuffer(data, 4096, 0)) << h->GetLastError();
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(m_service->port()) + "/";
    m_service->stop();
    // Goes on where the first read ended, as a copy does, and must fail even if the bridge had
    // already asked for this block ahead of time.
    EXPECT_FALSE(h->ReadBuffer(data, 4096, 4096));
    EXPECT_EQ(h->GetLastError().rfind("No answer from " + endpoint + ": ", 0), 0u) << h->GetLastError();
}

} // namespace

namespace {

// An account, machine and medium names and the service's faults outside
// Latin-1 travel as UTF-8 both ways.
TEST_F(BridgeSim, TextsOutsideLatin1AreUtf8BothWays)
{
    vboxweb::Options options;
    options.user = "Jürgen";
    // Mixes letters inside Latin-1, one just outside it and a script far outside it, so a
    // conversion that handles only some of them is noticed.
    options.password = "pässwörd ŁAB サーバ";
    Start(options);
    const std::string location = "C:\\VMs\\ŁAB\\サーバ.vdi";
    m_service->AddMedium({location, 1 << 20, {"Standard"}});
    vboxweb::MachineSpec machine;
    machine.name = "für ŁAB サーバ";
    machine.attachments = {{"HardDisk", location}};
    m_service->AddMachine(machine);
    // The 1 picks the first createMachine request, the one CreateVM sends at the end of the test.
    m_service->AddFault({vboxweb::Fault::SoapFault, "IVirtualBox_createMachine", 1, "für ŁAB サーバ kann nicht"});

    Handler h;
    // The refused password is the Latin-1 beginning of the right one, so a password cut at its
    // first character outside Latin-1 could not pass for the full text.
    EXPECT_FALSE(h->Connect("127.0.0.1", "Jürgen", "pässwörd"));
    ASSERT_TRUE(h->Connect("127.0.0.1", "Jürgen", "pässwörd ŁAB サーバ")) << h->GetLastError();
    auto vms = h->GetDisks();
    ASSERT_EQ(vms.size(), 1u);
    EXPECT_EQ(vms[0]->name, "für ŁAB サーバ");
    ASSERT_EQ(vms[0]->disks.size(), 1u);
    // The name is the part after the last "\", and cutting it off must leave the bytes of each
    // character together.
    EXPECT_EQ(vms[0]->disks[0]->name, "サーバ.vdi");
    EXPECT_EQ(vms[0]->disks[0]->location, location);

    auto vm = std::make_shared<OracleUtils::VM>();
    vm->name = "neu ŁAB";
    vm->osTypeId = "Windows11_64";
    vm->memorySize = 512;
    vm->cpuCount = 1;
    EXPECT_FALSE(h->CreateVM(vm));
    // The search for the whole text fails if one character came back replaced or converted; the
    // subcode around it is left open.
    EXPECT_NE(h->GetLastError().find("für ŁAB サーバ kann nicht"), std::string::npos) << h->GetLastError();
}

} // namespace
