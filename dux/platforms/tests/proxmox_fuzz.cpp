// The Proxmox client's readers of the node's replies: the input is split at
// "\n--\n" into reply bodies handed out in turn (the last one repeats), and
// the whole inventory, the readiness check, the disk paths and a disk
// attachment are run over them.
#include "dux/platforms/WrapperProxmox.h"

#include "dux/platforms/tests/FuzzReplies.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> replies = SplitReplies(data, size);
    size_t next = 0;
    Proxmox::ClientSettings settings;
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
    settings.clock = &clock;
    settings.transport = [&](const std::string&, const std::string&, const std::string&) {
        const std::string& body = replies[std::min(next, replies.size() - 1)];
        ++next;
        return std::make_pair(200u, body);
    };
    Proxmox::WrapperProxmox::WrapperProxmoxImpl impl(settings);
    impl.GetHostVersion();
    impl.BuildVM();
    impl.GetAllStorageContent();
    impl.GetAllDiskInfo();
    for (auto& node : impl.nodes)
        impl.GetNodeAddress(node);
    impl.MoveConnectedNodeFirst(L"127.0.0.1");
    auto vm = std::make_shared<Proxmox::VirtualMachine>();
    vm->vmid = impl.vms.empty() ? 100 : impl.vms.front().vmid;
    vm->node = L"pve1";
    vm->disks.resize(2);
    vm->disks[1].index = 1;
    impl.IsVMReady(vm);
    impl.FillVMDisks(vm);
    try {
        auto disk = std::make_shared<Proxmox::VirtualDisk>();
        impl.AddDisk(std::to_wstring(vm->vmid), disk);
    } catch (const std::exception&) { }
    return 0;
}
