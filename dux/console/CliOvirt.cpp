// The upload into an oVirt image transfer and the conversion into a new
// oVirt VM; the source endpoints and the unique VM name the runs share.
#include "dux/console/CliRecords.h"
#include "dux/console/CliRuns.h"
#include "dux/console/Console.h"
#include "dux/hosts/Platforms.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/endpoints/ESXIDisk.h"
#include "dux/formats/Helpers.h"
#include "dux/endpoints/HyperVDisk.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/OracleVBoxDisk.h"
#include "dux/endpoints/OvirtDisk.h"
#include "dux/endpoints/ProxmoxDisk.h"
#include "dux/texts/TextCodec.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace VMConverter;

std::shared_ptr<IDisk> MakeSourceEndpoint(const std::shared_ptr<IVMConverter>& converter, const std::shared_ptr<VM>& vm)
{
    if (!converter || !vm)
        return {};
    const Platform* row = FindPlatformByRecords(converter->GetType());
    if (!row || !row->vmEndpoint)
        return {};
    return row->vmEndpoint(converter, vm->m_name, vm);
}

bool EnsureUniqueVMName(const std::shared_ptr<IVMConverter>& converter, const std::shared_ptr<VM>& vm)
{
    if (!converter || !vm)
        return false;
    std::map<std::wstring, std::shared_ptr<VM>> list;
    converter->GetVMListInfo(list);
    std::vector<std::wstring> names;
    for (const auto& [key, listed] : list)
        if (listed)
            names.push_back(listed->m_name);
    std::wstring unique = MakeUniqueName(vm->m_name, names);
    const bool renamed = unique != vm->m_name;
    vm->m_name = unique;
    return renamed;
}

namespace CLI {

std::wstring OvirtDiskName(const std::wstring& name)
{
    std::wstring kept;
    for (wchar_t c : name)
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ||
            c == L'.' || c == L'_')
            kept += c;
    return RemoveExtension(kept);
}

namespace {

// The requests of an upload that are on their way: each waits about a round
// trip of the image service for its answer, so several are kept in flight,
// each on a connection of its own that the client keeps open between them.
// The window opens one request at a time as the engine takes them. A refused
// request is sent again at the same offset, a bounded number of times, while
// no new one starts (the window closes to one); after one stays refused
// nothing more is sent.
class RequestWindow {
public:
    RequestWindow(WrapperKVM::KVMWrapper::KVMWrapperImpl& client, const UploadSettings& settings, size_t bytes)
        : m_client(client), m_settings(settings), m_slots(std::max<uint32_t>(1, settings.inFlight))
    {
        for (size_t i = 0; i < m_slots.size(); ++i) {
            m_slots[i].data.resize(bytes);
            m_free.push_back(i);
        }
        for (size_t i = 0; i < m_slots.size(); ++i)
            m_senders.emplace_back([this] { Serve(); });
    }
    ~RequestWindow()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        for (auto& sender : m_senders)
            sender.join();
    }
    RequestWindow(const RequestWindow&) = delete;
    RequestWindow& operator=(const RequestWindow&) = delete;

    // A free buffer to fill, once a request has been answered if all are out;
    // -1 after a request stayed refused.
    int Take()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return m_refused || (!m_free.empty() && m_outstanding < m_allowed); });
        if (m_refused)
            return -1;
        const int slot = int(m_free.front());
        m_free.pop_front();
        return slot;
    }
    char* Data(int slot) { return m_slots[size_t(slot)].data.data(); }
    // Sends length bytes of the slot's buffer at offset.
    void Send(int slot, int length, uint64_t offset)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_slots[size_t(slot)].length = length;
            m_slots[size_t(slot)].offset = offset;
            m_queue.push_back(size_t(slot));
            ++m_outstanding;
        }
        m_changed.notify_all();
    }
    // Gives back a slot that was taken and not sent.
    void Return(int slot)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_free.push_back(size_t(slot));
        }
        m_changed.notify_all();
    }
    // Waits until every request sent is answered; false when one stayed
    // refused (its offset in *refusedAt).
    bool Drain(uint64_t* refusedAt)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return m_outstanding == 0; });
        *refusedAt = m_refusedAt;
        return !m_refused;
    }

private:
    struct Slot {
        std::vector<char> data;
        int length = 0;
        uint64_t offset = 0;
    };

    void Serve()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            m_changed.wait(hold, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            const size_t slot = m_queue.front();
            m_queue.pop_front();
            const bool skip = m_refused; // after a refusal the rest is not sent
            hold.unlock();
            const bool sent = skip || SendWithRetries(m_slots[slot]);
            hold.lock();
            if (!sent && !m_refused) {
                m_refused = true;
                m_refusedAt = m_slots[slot].offset;
            } else if (sent && !skip && m_allowed < m_slots.size()) {
                ++m_allowed;
            }
            m_free.push_back(slot);
            --m_outstanding;
            m_changed.notify_all();
        }
    }

    bool SendWithRetries(const Slot& slot)
    {
        auto pause = m_settings.firstPause;
        for (int attempt = 0; attempt < std::max(1, m_settings.attempts); ++attempt) {
            if (attempt > 0) {
                {
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_allowed = 1;
                }
                std::this_thread::sleep_for(pause);
                pause *= 2;
            }
            if (m_client.writeBufferToDisk(slot.data.data(), slot.length, slot.offset, false))
                return true;
        }
        return false;
    }

    WrapperKVM::KVMWrapper::KVMWrapperImpl& m_client;
    const UploadSettings m_settings;
    std::vector<Slot> m_slots;
    std::deque<size_t> m_free, m_queue;
    std::vector<std::thread> m_senders;
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_outstanding = 0; // requests sent and not yet answered
    size_t m_allowed = 1; // requests that may be on their way at once
    bool m_stop = false, m_refused = false;
    uint64_t m_refusedAt = 0;
};

} // namespace

int UploadOvirtBuffer(IDisk& input, const std::shared_ptr<KVMConverter>& converter, const UploadSettings& settings)
{
    const uint64_t total = input.GetSectorCount();
    const uint32_t sectorSize = input.GetSectorSize();
    if (!converter)
        return -1;
    auto& client = converter->Client();
    const uint32_t chunk = std::max<uint32_t>(1, settings.chunkSectors);
    const int attempts = std::max(1, settings.attempts);

    uint64_t position = 0, remaining = total, offset = 0;
    uint32_t lastPercent = 0;
    int result = 0;
    // The last request closes the transfer: it goes out alone, after every
    // other one was answered.
    auto refused = [&](uint64_t at) {
        ConsoleErr(L"error writing the ovirt disk: the engine refused the data at byte " + std::to_wstring(at) + L" " +
                   std::to_wstring(attempts) + L" times\n");
        report_error(LogLevel::Error, -1, "ERROR: CLI::UploadOvirtBuffer: Write refused at %llu after %d attempts",
                     static_cast<unsigned long long>(at), attempts);
        result = ImageStatus::WriteFailed;
    };
    {
        RequestWindow window(client, settings, size_t(chunk) * sectorSize);
        while (remaining > 0) {
            // A stop signal of the whole-VM run ends the upload as a failed write.
            if (ConsoleStopRequested()) {
                ConsoleErr(L"error writing the ovirt disk: stopped by a signal at byte " + std::to_wstring(offset) +
                           L"\n");
                result = ImageStatus::WriteFailed;
                break;
            }
            const int slot = window.Take();
            if (slot < 0)
                break; // a request stayed refused: the drain below reports it
            char* buffer = window.Data(slot);
            const uint32_t count = uint32_t(std::min<uint64_t>(remaining, chunk));
            bool allZero = true;
            uint32_t delivered = 0;
            uint64_t first = position;
            dux::Error failure = input.Read(buffer, first, count, delivered, allZero);
            if (!failure && delivered == 0) // nothing came: the input ended before its size
                failure = dux::Error(ImageStatus::ReadFailed, {});
            if (failure) {
                window.Return(slot);
                report_error(LogLevel::Error, -1, "ERROR: CLI::UploadOvirtBuffer: %s",
                             dux::LogText(L"Read", failure).c_str());
                if (!failure.Reason().empty())
                    ConsoleErr(L"error writing the ovirt disk " + Shown(failure.Reason()) + L"\n");
                result = failure.Code();
                break;
            }
            const int length = int(uint64_t(delivered) * sectorSize);
            if (remaining <= chunk) {
                uint64_t at = 0;
                if (!window.Drain(&at)) {
                    window.Return(slot);
                    break;
                }
                bool sent = false;
                auto pause = settings.firstPause;
                for (int attempt = 0; attempt < attempts && !sent; ++attempt) {
                    if (attempt > 0) {
                        std::this_thread::sleep_for(pause);
                        pause *= 2;
                    }
                    sent = client.writeBufferToDisk(buffer, length, offset, true);
                }
                window.Return(slot);
                if (!sent) {
                    refused(offset);
                    break;
                }
            } else {
                window.Send(slot, length, offset);
            }
            offset += uint64_t(length);
            position += delivered;
            remaining -= delivered;
            const uint32_t percent = uint32_t(position * 100 / total);
            if (percent != lastPercent) {
                ConsoleOut(L"\r" + std::to_wstring(percent) + L" %");
                lastPercent = percent;
            }
        }
        uint64_t at = 0;
        if (!window.Drain(&at) && result == 0)
            refused(at);
    }
    client.CloseTransfer();
    // A half-written disk is not committed as a whole one; a transfer the
    // engine did not finalize leaves the disk incomplete.
    if (result == 0 && !client.ImageTransferFinalize()) {
        report_error(LogLevel::Error, -1, "ERROR: CLI::UploadOvirtBuffer: The image transfer was not finalized");
        result = ImageStatus::WriteFailed;
    }
    if (result != 0)
        client.ImageTransferCancel();
    return result;
}

// A disk this run added and could not fill does not stay on the engine as if
// it held the source: it is deleted, or named when the engine keeps it.
static void RemoveUnfinishedOvirtDisk(KVMConverter& target)
{
    std::wstring name;
    if (target.RemoveAddedDisk(name)) {
        if (!name.empty()) {
            ConsoleOut(L"\nThe unfinished disk " + Shown(name) + L" was removed from the oVirt host.\n");
            report_error(LogLevel::Info, -1, "INFO: CLI::ProcessConversion: Removed the unfinished disk %s",
                         dux_formats::WideToUtf8(name).c_str());
        }
        return;
    }
    ConsoleOut(L"\nThe unfinished disk " + Shown(name) +
               L" could not be removed from the oVirt host; it is incomplete and should be removed by hand.\n");
    report_error(LogLevel::Error, -1, "ERROR: CLI::ProcessConversion: Could not remove the unfinished disk %s",
                 dux_formats::WideToUtf8(name).c_str());
}

namespace {

// The new VM a run left with fewer disks than its source: named, with what
// it lacks, for its removal by hand.
int LeftIncomplete(const std::wstring& name, size_t copied, size_t disks, int status)
{
    report_error(LogLevel::Error, -1, "ERROR: CLI::ProcessConversion: VM %s left with %d of %d disks",
                 dux_formats::WideToUtf8(name).c_str(), int(copied), int(disks));
    ConsoleOut(L"The virtual machine " + Shown(name) + L" is left on the oVirt host with " + std::to_wstring(copied) +
               L" of its " + std::to_wstring(disks) + L" disks; it is incomplete and should be removed by hand.\n");
    return status;
}

} // namespace

int ProcessConversion(const std::shared_ptr<IVMConverter>& source, const std::shared_ptr<KVMConverter>& target,
                      const std::shared_ptr<VM>& sourceVm, const std::shared_ptr<VM>& targetVm)
{
    std::wstring id;
    if (!target || !targetVm || !target->CreateVM(targetVm, id)) {
        PrintVMFailed();
        return 7;
    }
    if (!sourceVm)
        return 0;
    size_t disks = 0, copied = 0;
    for (const auto& disk : sourceVm->m_disks)
        disks += disk != nullptr;
    for (size_t i = 0; i < sourceVm->m_disks.size(); ++i) {
        if (!sourceVm->m_disks[i])
            continue;
        auto endpoint = MakeSourceEndpoint(source, sourceVm);
        if (!endpoint)
            return LeftIncomplete(targetVm->m_name, copied, disks, -1);
        // Copied before the record may change (an oVirt source shares its
        // records with the target).
        const std::wstring inputPath = sourceVm->m_disks[i]->m_path;
        if (const dux::Error failure = endpoint->CreateInputImage(inputPath, nullptr)) {
            ConsoleErr(dux::ShowError(L"The source disk " + Shown(inputPath) + L" could not be opened.", failure));
            report_error(LogLevel::Error, -1, "ERROR: CLI::ProcessConversion: %s",
                         dux::LogText(L"CreateInputImage", failure).c_str());
            return LeftIncomplete(targetVm->m_name, copied, disks, failure.Code());
        }
        auto disk = i < targetVm->m_disks.size() ? targetVm->m_disks[i] : nullptr;
        if (!disk)
            return LeftIncomplete(targetVm->m_name, copied, disks, -1);
        disk->m_fileName = OvirtDiskName(disk->m_fileName);
        disk->m_allocatedSize = endpoint->GetSectorCount() * endpoint->GetSectorSize();
        if (auto* kvm = dynamic_cast<KVMHardDisk*>(disk.get()))
            kvm->m_sparse = true; // the console's oVirt targets have sparse disks
        disk->m_isOsDisk = i == 0;
        if (!target->AddVirtualDisk(targetVm->m_name, disk, true)) {
            const dux::Error failure = target->LastFailure();
            report_error(LogLevel::Error, -1, "ERROR: CLI::ProcessConversion: Error add disk: %s",
                         dux::LogText(L"Can not create disk in the oVirt host", failure).c_str());
            ConsoleErr(dux::ShowError(L"Can not create disk in the oVirt host", failure));
            RemoveUnfinishedOvirtDisk(*target); // made, but it cannot take its data
            return LeftIncomplete(targetVm->m_name, copied, disks, -1);
        }
        if (int status = UploadOvirtBuffer(*endpoint, target); status != 0) {
            RemoveUnfinishedOvirtDisk(*target);
            return LeftIncomplete(targetVm->m_name, copied, disks, status);
        }
        ++copied;
    }
    return 0;
}

} // namespace CLI
