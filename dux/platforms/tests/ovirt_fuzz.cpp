// The oVirt client's readers of the engine's replies: the input is split at
// "\n--\n" into reply bodies handed out in turn (the last one repeats), and
// the log-on with the whole inventory, an image transfer and a disk
// attachment are run over them. No exception may leave the client.
#include "dux/platforms/WrapperKVM.h"

#include "dux/platforms/tests/FuzzReplies.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> replies = SplitReplies(data, size);
    size_t next = 0;
    struct NoClock : VMConverter::Clock {
        TimePoint now{};
        TimePoint Now() override { return now; }
        void Sleep(std::chrono::milliseconds d) override { now += d; }
        bool WaitEvent(VMConverter::ManualResetEvent&, std::chrono::milliseconds d) override
        {
            now += d;
            return false;
        }
        // The client runs no thread of its own: one would end at once.
        bool WaitForStop(VMConverter::ManualResetEvent&, std::chrono::milliseconds) override { return true; }
    } clock;
    WrapperKVM::ClientSettings settings;
    settings.clock = &clock;
    settings.diskWaitPolls = 3;
    settings.transferWaitPolls = 3;
    settings.transport = [&](const WrapperKVM::HttpRequest&) {
        const std::string& body = replies[std::min(next, replies.size() - 1)];
        ++next;
        return WrapperKVM::HttpReply{next % 7 == 0 ? 201 : 200, "application/json", body};
    };
    WrapperKVM::KVMWrapper::KVMWrapperImpl impl(settings);
    impl.Connect(L"engine", L"u", L"p");
    impl.GetVirtualMachinesList();
    impl.BuildVMAttachemets();
    if (!impl.Disks().empty())
        impl.SetDiskId(impl.Disks().begin()->first);
    impl.AddImageTransfer(true);
    if (!impl.Vms().empty())
        impl.AttachDisk("d", "data", 1024, impl.Vms().front().name, true, true);
    impl.AttachDiskToStorageDomain("d", "data", 1024, false);
    char buf[64];
    impl.readBufferFromDisk(buf, sizeof buf, 0);
    impl.ImageTransferFinalize();
    return 0;
}
