#include "usbif/interface.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <canbus/frame.h>
#include <canbus/node.h>

namespace usbif {

namespace {
// The constructor sets pipe_count to 3 by hand, so a pipe added here must be counted there too.
const KMDF_USB_PIPE_DESC kPipes[] = {
    {kBulkIn, 2, 512},
    {kBulkOut, 2, 512},
    {kInterruptIn, 3, 4},
};
// Ceiling for one packed bulk-in transfer, its four leading bytes included.
constexpr std::size_t kTransferMax = 512;
} // namespace

// The lock is not recursive: a completion routine may submit again on the same thread, so
// completing a transfer with the lock held would deadlock.
struct Interface::Impl {
    Options options;
    KMDF_USB_BACKEND backend{};
    mutable std::mutex lock;
    std::condition_variable wake;
    // A transfer sits in one of these until it is removed under the lock, and whoever removes it
    // completes it. That is what keeps cancel, unplug and the worker from completing the same one
    // twice.
    std::deque<KMDF_USB_TRANSFER*> reads, interrupt_reads, writes;
    std::deque<KVX_MSG> outgoing;
    // Each entry answers one bulk-in read by itself and goes ahead of the records in outgoing.
    std::deque<std::vector<std::uint8_t>> injected;
    std::vector<std::vector<std::uint8_t>> log;
    std::deque<std::vector<std::uint8_t>> executed; // bulk-out transfers still to run
    // Counts reasons for a report, not reports: take_report sets it back to zero, so three
    // finished writes with no read waiting give one report.
    int reports_due = 0;
    std::uint8_t free_places;
    // A pipe or port reset clears stalled; nothing clears gone.
    bool stalled = false, gone = false, hold = false, quit = false;
    int reads_submitted = 0;
    int writes_running = 0; // taken from writes, completion still to return
    int pipe_reset_failures = 0, port_reset_failures = 0, port_reset_count = 0;
    std::map<std::uint8_t, int> pipe_reset_count;
    KVX_MSG init{};
    canbus::Node node;
    // Guards sends and connection checks on node. It is never held together with lock, so the two
    // have no order to keep.
    std::mutex node_lock;
    std::thread worker, bus_reader;
    std::atomic<bool> attached{false};

    // The worker starts in the body, when the members it uses are constructed and the table is
    // filled in.
    explicit Impl(const Options& o) : options(o), free_places(o.free_places)
    {
        backend.context = this;
        backend.vendor_id = 0x1A2B;
        backend.product_id = o.product_id;
        backend.high_speed = o.high_speed;
        backend.pipes = kPipes;
        backend.pipe_count = 3;
        // Returns the full length even when fewer units were written: "0012345" with max 4 writes
        // four units and returns 7. No terminator is added.
        backend.serial = [](void* c, USHORT* units, int max) {
            auto* self = static_cast<Impl*>(c);
            int n = static_cast<int>(self->options.serial.size());
            for (int i = 0; i < n && i < max; ++i)
                units[i] = static_cast<unsigned char>(self->options.serial[i]);
            return n;
        };
        backend.submit = [](void* c, KMDF_USB_TRANSFER* t) { return static_cast<Impl*>(c)->submit(t); };
        backend.cancel = [](void* c, KMDF_USB_TRANSFER* t) { static_cast<Impl*>(c)->cancel(t); };
        backend.reset_pipe = [](void* c, UCHAR ep) { return static_cast<Impl*>(c)->reset_pipe(ep); };
        backend.reset_port = [](void* c) { return static_cast<Impl*>(c)->reset_port(); };
        worker = std::thread([this] { run(); });
    }

    // The worker and the bus reader are joined before the leftover transfers are failed, so
    // neither can take one from the queues at the same time. The reader notices attached only
    // between two reads, so its join can last one read.
    ~Impl()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            quit = true;
        }
        wake.notify_all();
        worker.join();
        attached = false;
        if (bus_reader.joinable())
            bus_reader.join();
        // Whatever the framework still has in flight ends now.
        fail_all(STATUS_DEVICE_REMOVED);
    }

    // A success status means that the transfer was accepted. A bulk-out transfer may already have
    // been completed when this returns; the others are completed later, from the worker, cancel or
    // fail_all.
    NTSTATUS submit(KMDF_USB_TRANSFER* t)
    {
        std::unique_lock<std::mutex> g(lock);
        if (gone)
            return STATUS_DEVICE_REMOVED;
        if (t->endpoint == kBulkIn) {
            reads.push_back(t);
            ++reads_submitted;
        } else if (t->endpoint == kInterruptIn) {
            interrupt_reads.push_back(t);
        } else if (t->endpoint == kBulkOut) {
            // Running at once is allowed only when no earlier write is waiting or running, which
            // keeps writes in order. It also covers a completion routine that submits another
            // write: writes_running is still 1 then, so the new one queues instead of nesting.
            if (hold || !writes.empty() || writes_running > 0) {
                writes.push_back(t); // behind the transfers before it
            } else {
                // The interface takes a transfer as it arrives: it runs and
                // completes on the sender's thread, followed by its interrupt
                // report when a read waits for one, so that neither waits for
                // the worker's turn.
                run_write(g, t);
                // run_write has taken the lock again, so the report is claimed under it and then
                // completed without it.
                KMDF_USB_TRANSFER* report = take_report();
                g.unlock();
                if (report)
                    KmdfUsbTransferComplete(report, STATUS_SUCCESS, std::min<ULONG>(4, report->length));
                g.lock();
            }
        } else {
            return STATUS_INVALID_PARAMETER;
        }
        // Writes queued while run_write was busy did not count as work for the worker; they do
        // now, so it has to be woken here.
        if (has_work())
            wake.notify_all();
        return STATUS_SUCCESS;
    }

    // Logs, runs and completes bulk-out transfer t, taken off the queue by
    // the caller; g is held on entry and on return, not while it runs.
    void run_write(std::unique_lock<std::mutex>& g, KMDF_USB_TRANSFER* t)
    {
        // The log keeps its own copy, since the buffer belongs to the host and is not kept past
        // the completion.
        std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(t->buffer),
                                        static_cast<std::uint8_t*>(t->buffer) + t->length);
        log.push_back(bytes);
        // Raised for each bulk-out transfer, also for one too short for execute to run.
        reports_due++;
        // Counted before the lock is dropped, so that neither submit nor the worker starts a
        // second write meanwhile.
        ++writes_running;
        g.unlock();
        execute(bytes);
        KmdfUsbTransferComplete(t, STATUS_SUCCESS, t->length);
        g.lock();
        --writes_running;
    }

    // The interrupt read that takes the report due, filled in; null when no
    // report is due or no read waits. Called under the lock.
    KMDF_USB_TRANSFER* take_report()
    {
        if (interrupt_reads.empty() || reports_due == 0)
            return nullptr;
        KMDF_USB_TRANSFER* t = interrupt_reads.front();
        interrupt_reads.pop_front();
        reports_due = 0;
        // The free places go in the second byte. A read shorter than four bytes gets only the part
        // that fits.
        std::uint8_t report[4] = {0, free_places, 0, 0};
        std::memcpy(t->buffer, report, std::min<ULONG>(4, t->length));
        return t;
    }

    // A transfer found in no queue has already been taken by another thread, which completes it;
    // completing it here as well would end it twice.
    void cancel(KMDF_USB_TRANSFER* t)
    {
        bool found = false;
        {
            std::lock_guard<std::mutex> g(lock);
            for (auto* q : {&reads, &interrupt_reads, &writes}) {
                auto it = std::find(q->begin(), q->end(), t);
                if (it != q->end()) {
                    q->erase(it);
                    found = true;
                    break;
                }
            }
        }
        if (found)
            KmdfUsbTransferComplete(t, STATUS_CANCELLED, 0);
    }

    NTSTATUS reset_pipe(UCHAR ep)
    {
        std::lock_guard<std::mutex> g(lock);
        // Counted before the checks, so pipe_resets includes attempts that fail.
        pipe_reset_count[ep]++;
        if (gone)
            return STATUS_DEVICE_REMOVED;
        // Each failing reset uses up one: after fail_pipe_resets(2) the third attempt succeeds.
        // The count is shared by the endpoints.
        if (pipe_reset_failures > 0) {
            --pipe_reset_failures;
            return STATUS_UNSUCCESSFUL;
        }
        if (ep == kBulkIn)
            stalled = false;
        return STATUS_SUCCESS;
    }

    NTSTATUS reset_port()
    {
        std::lock_guard<std::mutex> g(lock);
        port_reset_count++;
        if (gone)
            return STATUS_DEVICE_REMOVED;
        if (port_reset_failures > 0) {
            --port_reset_failures;
            return STATUS_UNSUCCESSFUL;
        }
        // A port reset lifts the stall as a reset of the bulk-in pipe does, but leaves the queued
        // transfers and records alone.
        stalled = false;
        return STATUS_SUCCESS;
    }

    // Empties the queues into a local list under the lock, then completes them without it. A write
    // already running is in no queue and completes normally.
    void fail_all(NTSTATUS status)
    {
        std::deque<KMDF_USB_TRANSFER*> all;
        {
            std::lock_guard<std::mutex> g(lock);
            for (auto* q : {&reads, &interrupt_reads, &writes}) {
                all.insert(all.end(), q->begin(), q->end());
                q->clear();
            }
        }
        for (auto* t : all)
            KmdfUsbTransferComplete(t, status, 0);
    }

    // Runs one command the host sent; called without the lock.
    void execute(const std::vector<std::uint8_t>& bytes)
    {
        // The record starts after four leading bytes. One record is run per transfer, and a
        // transfer too short for a record header is ignored.
        if (bytes.size() < 4 + KVX_MSG_HEADER)
            return;
        KVX_MSG rec{};
        // A record sent shorter than the full structure leaves the remaining fields zero.
        std::memcpy(&rec, bytes.data() + 4, std::min(bytes.size() - 4, sizeof rec));
        switch (rec.type) {
        case KVX_REQ_SEND_MSG:
        case KVX_REQ_SEND_RTR:
        case KVX_REQ_SEND_XMSG:
        case KVX_REQ_SEND_XRTR:
            // A request that gives no frame, or one sent while the node is not connected, is
            // dropped, yet the transfer still completes with success.
            if (auto f = canbus::from_request(rec)) {
                std::lock_guard<std::mutex> g(node_lock);
                if (node.connected())
                    node.send(*f);
            }
            break;
        case KVX_REQ_CAN_INIT: {
            std::lock_guard<std::mutex> g(lock);
            init = rec;
            break;
        }
        // Answers with the payload of the last controller setting, which is zeros before the first
        // one.
        case KVX_REQ_CAN_PARAMS: {
            KVX_MSG m{};
            std::lock_guard<std::mutex> g(lock);
            m.type = KVX_MT_CAN_PARAMS;
            m.length = KVX_INIT_PARAMS_SIZE;
            std::memcpy(m.payload, init.payload, KVX_INIT_PARAMS_SIZE);
            outgoing.push_back(m);
            break;
        }
        case KVX_REQ_CAN_STATE: {
            KVX_MSG m{};
            m.type = KVX_MT_CAN_STATE;
            m.length = 1;
            std::lock_guard<std::mutex> g(lock);
            outgoing.push_back(m);
            break;
        }
        case KVX_REQ_INFO:
            if (rec.payload[0] == KVX_INFO_SRC_INTERFACE) {
                KVX_MSG m{};
                m.type = KVX_MT_INFO;
                m.payload[0] = KVX_INFO_SRC_INTERFACE;
                m.payload[1] = rec.payload[1];
                std::string text = rec.payload[1] == KVX_INFO_VERSION  ? "1.4.0"
                                   : rec.payload[1] == KVX_INFO_SERIAL ? options.serial
                                                                       : "";
                std::memcpy(m.payload + 2, text.c_str(), text.size() + 1);
                // Two leading bytes, the text and its terminator: for "1.4.0" that is 2 + 5 + 1 =
                // 8.
                m.length = static_cast<unsigned char>(2 + text.size() + 1);
                std::lock_guard<std::mutex> g(lock);
                outgoing.push_back(m);
            }
            break;
        // Drops the records not yet packed; injected transfers stay queued.
        case KVX_REQ_CLEAR_MSG_QUEUE: {
            std::lock_guard<std::mutex> g(lock);
            outgoing.clear();
            break;
        }
        default: // 3, 28, 100, 120, 200: taken
            break;
        }
    }

    // Builds one bulk-in transfer from the front of outgoing, under the lock. Records follow the
    // four leading bytes without padding, and the first byte holds how many there are.
    std::vector<std::uint8_t> pack()
    {
        std::vector<std::uint8_t> t(4, 0);
        unsigned n = 0;
        while (!outgoing.empty() && n < 127) {
            const KVX_MSG& m = outgoing.front();
            // The length is capped so that the copy below does not run past the record.
            std::size_t len = KVX_MSG_HEADER + std::min<std::size_t>(m.length, KVX_PAYLOAD_SIZE);
            // A record that does not fit stays at the front for the next read instead of being
            // split.
            if (t.size() + len > kTransferMax)
                break;
            auto* p = reinterpret_cast<const std::uint8_t*>(&m);
            t.insert(t.end(), p, p + len);
            outgoing.pop_front();
            ++n;
        }
        t[0] = static_cast<std::uint8_t>(n);
        return t;
    }

    // Whether the worker has a transfer to complete (under the lock).
    bool has_work() const
    {
        // These conditions must match the branches in run. If one held that no branch handles, the
        // worker would loop without waiting.
        return (!writes.empty() && !hold && writes_running == 0) ||
               (!reads.empty() && (stalled || !outgoing.empty() || !injected.empty())) ||
               (!interrupt_reads.empty() && reports_due > 0);
    }

    // Completes one transfer a pass and then tests everything afresh, because the state may have
    // changed while the lock was released. Writes come first, then stalled reads, data and
    // reports.
    void run()
    {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            wake.wait(g, [&] { return quit || has_work(); });
            if (quit)
                return;
            if (!writes.empty() && !hold && writes_running == 0) {
                KMDF_USB_TRANSFER* t = writes.front();
                writes.pop_front();
                run_write(g, t);
                continue;
            }
            // While stalled, waiting reads fail one after another, and the queued records are kept
            // for reads after the reset.
            if (!reads.empty() && stalled) {
                KMDF_USB_TRANSFER* t = reads.front();
                reads.pop_front();
                g.unlock();
                KmdfUsbTransferComplete(t, STATUS_UNSUCCESSFUL, 0);
                g.lock();
                continue;
            }
            if (!reads.empty() && (!injected.empty() || !outgoing.empty())) {
                KMDF_USB_TRANSFER* t = reads.front();
                reads.pop_front();
                std::vector<std::uint8_t> bytes;
                if (!injected.empty()) {
                    bytes = injected.front();
                    injected.pop_front();
                } else {
                    bytes = pack();
                }
                // Bytes beyond the read's length are lost, as they have already left their queue.
                ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), t->length));
                std::memcpy(t->buffer, bytes.data(), n);
                g.unlock();
                KmdfUsbTransferComplete(t, STATUS_SUCCESS, n);
                g.lock();
                continue;
            }
            if (KMDF_USB_TRANSFER* t = take_report()) {
                g.unlock();
                KmdfUsbTransferComplete(t, STATUS_SUCCESS, std::min<ULONG>(4, t->length));
                g.lock();
            }
        }
    }

    void read_bus()
    {
        while (attached) {
            std::optional<KVX_MSG> rec;
            {
                std::lock_guard<std::mutex> g(node_lock);
                if (!node.connected() || node.closed())
                    break;
            }
            // Read without node_lock, so that a send in execute need not wait for the read to end.
            rec = node.read(20);
            if (!rec)
                continue;
            // Records that do not stand for a bus frame are not passed to the host.
            if (!canbus::from_message(*rec))
                continue;
            std::lock_guard<std::mutex> g(lock);
            outgoing.push_back(*rec);
            wake.notify_all();
        }
    }
};

Interface::Interface(const Options& options) : impl_(std::make_unique<Impl>(options)) { }
// Defined here because deleting the unique_ptr needs the complete Impl.
Interface::~Interface() = default;

// The table lives inside the Impl, so the pointer is good only as long as the Interface.
const KMDF_USB_BACKEND* Interface::backend() const { return &impl_->backend; }

bool Interface::attach(std::uint16_t port)
{
    {
        std::lock_guard<std::mutex> g(impl_->node_lock);
        if (!impl_->node.connect(port))
            return false;
    }
    // Set before the thread starts, or read_bus could find it false and return at once. The thread
    // member must not be running already, so an interface is attached once.
    impl_->attached = true;
    impl_->bus_reader = std::thread([this] { impl_->read_bus(); });
    return true;
}

void Interface::unplug()
{
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        // Set before the queues are emptied: a submit in between is refused and cannot leave a
        // transfer behind.
        impl_->gone = true;
    }
    impl_->fail_all(STATUS_DEVICE_REMOVED);
}

std::vector<std::vector<std::uint8_t>> Interface::bulk_out_log() const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->log;
}

void Interface::clear_log()
{
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->log.clear();
}

void Interface::deliver(const KVX_MSG& record)
{
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->outgoing.push_back(record);
    impl_->wake.notify_all();
}

void Interface::inject_transfer(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->injected.push_back(bytes);
    impl_->wake.notify_all();
}

void Interface::report_free_places(std::uint8_t places)
{
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->free_places = places;
    impl_->reports_due++;
    impl_->wake.notify_all();
}

void Interface::stall_bulk_in()
{
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->stalled = true;
    impl_->wake.notify_all();
}

void Interface::fail_pipe_resets(int n)
{
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->pipe_reset_failures = n;
}

void Interface::fail_port_resets(int n)
{
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->port_reset_failures = n;
}

// Holding does not stop a write already running. Releasing wakes the worker, which sends the
// waiting writes in their order.
void Interface::hold_writes(bool hold)
{
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->hold = hold;
    impl_->wake.notify_all();
}

int Interface::pipe_resets(std::uint8_t ep) const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    auto it = impl_->pipe_reset_count.find(ep);
    return it == impl_->pipe_reset_count.end() ? 0 : it->second;
}

int Interface::port_resets() const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->port_reset_count;
}

int Interface::writes_in_flight() const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    // A write leaves the queue before it counts as running, both under the lock, so none is
    // counted twice.
    return static_cast<int>(impl_->writes.size()) + impl_->writes_running;
}

int Interface::pending_reads() const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    return static_cast<int>(impl_->reads.size());
}

int Interface::reads_submitted() const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->reads_submitted;
}

} // namespace usbif
