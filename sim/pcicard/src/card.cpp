/*
 * Turns the driver's memory accesses into the behaviour of the bridge, its EEPROM and the CAN
 * controllers. Card's access methods hand their work to Impl::run, which does it under one lock
 * and calls the line listener after releasing it. A transmit command copies the buffered frame to
 * the sent record and, when attached, to the bus. In the other direction a reader thread per
 * fitted controller paces bus frames into the receive FIFO. The interrupt line is not stored but
 * worked out from the enables, the pending causes and the FIFOs.
 */
#include "pcicard/card.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <canbus/node.h>
#include "support/ByteOrder.h"

namespace pcicard {

namespace {

// Four windows follow one another in the second range, at 0x400, 0x600, 0x800 and 0xA00, one per
// controller.
constexpr std::uint32_t kWindowBase = 0x400, kWindowSize = 0x200;
constexpr std::size_t kWireBatch = 256; // frames read ahead of the bus time
// The reader's shortest sleep: frames enter the FIFO in steps of about this
// (four of the shortest frames at 1 Mbit/s), one wake-up for several frames.
constexpr std::chrono::microseconds kWireStep{200};
// How late the reader may wake with the bus time kept: the frames of that
// long fit the FIFO (21 of the shortest frames take about 1 ms).
constexpr std::chrono::microseconds kLateWake{700};

// Indexes into Controller::reg. The SR slot holds just the bits that must be remembered; status()
// works out the others, and ir_value() builds IR without using its slot.
enum : int { MOD = 0, CMR = 1, SR = 2, IR = 3, IER = 4, ECC = 12, RXERR = 14, TXERR = 15, CDR = 31 };

// A received frame laid out as the driver reads it. A standard remote frame takes 3 bytes, an
// extended frame with 8 data bytes 5 + 8 = 13, the full array.
struct RxFrame {
    std::array<std::uint8_t, 13> bytes{}; // frame information, identifier, data as registers 16-28
    unsigned size = 0; // bytes it takes in the FIFO
};

// Registers 16-28 have several meanings, so their contents lie outside reg: acr_amr in reset mode,
// otherwise tx for writes and the front of fifo for reads. Apart from the node and the reader
// thread, the changing state is guarded by Impl::lock.
struct Controller {
    ControllerOptions opt;
    std::array<std::uint8_t, 32> reg{};
    std::array<std::uint8_t, 8> acr_amr{};
    std::array<std::uint8_t, 13> tx{};
    std::deque<RxFrame> fifo;
    // Sum of the sizes of the frames in fifo; it must change with every push, pop and clear, or
    // the overrun check goes wrong.
    unsigned fifo_used = 0;
    std::uint8_t pending = 0; // interrupt causes other than receive
    bool tx_busy = false;
    canbus::Node node;
    std::thread reader;
};

} // namespace

std::chrono::nanoseconds wire_time(std::uint8_t btr0, std::uint8_t btr1, const canbus::Frame& f)
{
    // A bit is one sync quantum plus two segments, each stored as its length less one, hence the
    // 3. With btr0 0x00 and btr1 0x1C: brp 1, quanta 3 + 12 + 1 = 16.
    long brp = (btr0 & 0x3F) + 1, quanta = 3 + (btr1 & 0x0F) + ((btr1 >> 4) & 7);
    // At prescaler 1 a quantum is two oscillator periods, 125 ns. 16 quanta give 2000 ns, or 500
    // kbit/s; registers still at zero would give 375 ns and are raised to 1000.
    long bit_ns = std::max(1000L, brp * quanta * 125);
    // The final 3 is the interframe space. A standard frame with 8 data bytes has 44 + 64 + 3 =
    // 111 bits, so 222 us at 500 kbit/s. A remote frame carries no data whatever its length code
    // says.
    long bits = (f.extended ? 64 : 44) + (f.remote ? 0 : 8 * std::min<long>(f.dlc, 8)) + 3;
    return std::chrono::nanoseconds(bits * bit_ns);
}

// The helpers below expect the lock to be held already. They must not call run() or a locking
// method of Card, since the mutex is not recursive.
struct Card::Impl {
    Options opt;
    mutable std::mutex lock;
    std::array<Controller, 4> ctl;
    std::vector<Access> log;
    std::deque<std::pair<int, canbus::Frame>> sent;
    std::function<void()> listener;
    std::atomic<bool> attached{false};
    bool irq_enabled = false;
    // kind 0 EEPROM engine
    std::uint32_t ee0 = 0;
    unsigned ee0_busy = 0;
    bool ee0_running = false;
    // kind 1 three-wire EEPROM
    std::uint32_t ee1_reg = 0;
    unsigned ee1_bits_in = 0;
    std::uint32_t ee1_shift = 0;
    int ee1_out_index = -1; // read clocks seen, -1 before the address is complete
    std::uint16_t ee1_word = 0;

    // Runs f under the lock, then tells the listener that the line may have changed.
    template <class F> auto run(F&& f)
    {
        // The listener is copied under the lock and called outside it, so it may call back into
        // the card, for example line(). A call already under way can therefore still reach the
        // former listener just after it was replaced.
        std::function<void()> notify;
        if constexpr (std::is_void_v<decltype(f())>) {
            {
                std::lock_guard<std::mutex> g(lock);
                f();
                notify = listener;
            }
            if (notify)
                notify();
        } else {
            decltype(f()) v;
            {
                std::lock_guard<std::mutex> g(lock);
                v = f();
                notify = listener;
            }
            if (notify)
                notify();
            return v;
        }
    }

    bool kind1() const { return opt.bar0_length == 128; }

    std::uint8_t eeprom_byte(std::uint8_t a) const
    {
        // The serial number lies low byte first: 0x12345678 gives 0x78 at 0x80 and 0x12 at 0x83.
        if (a >= 0x80 && a <= 0x83)
            return (opt.serial >> (8 * (a - 0x80))) & 0xFF;
        return 0xFF;
    }
    std::uint16_t eeprom_word(std::uint8_t w) const
    {
        // Low word first: serial 0x12345678 gives 0x5678 at 0x44 and 0x1234 at 0x45.
        if (w == 0x44)
            return opt.serial & 0xFFFF;
        if (w == 0x45)
            return opt.serial >> 16;
        return 0xFFFF;
    }

    // The receive cause is derived from the FIFO, so it goes away when the last frame is released
    // and not when the register is read.
    std::uint8_t ir_value(const Controller& c) const
    {
        std::uint8_t v = c.pending;
        if (!c.fifo.empty() && (c.reg[IER] & 0x01))
            v |= 0x01;
        return v;
    }
    bool line_locked() const
    {
        if (!irq_enabled)
            return false;
        // The causes are masked again here: one that was latched while enabled and disabled since
        // still shows in IR but no longer holds the line.
        for (const auto& c : ctl)
            if (c.opt.fitted && (ir_value(c) & c.reg[IER]))
                return true;
        return false;
    }
    // Bits 1, 3, 6 and 7 are remembered in the SR slot; bits 0, 2 and 5 follow the FIFO and
    // tx_busy. An idle controller after power-up reads 0x04.
    std::uint8_t status(const Controller& c) const
    {
        std::uint8_t sr = c.reg[SR] & 0xC2; // error and bus status, data overrun status
        if (!c.fifo.empty())
            sr |= 0x01;
        if (!c.tx_busy)
            sr |= 0x04;
        if (c.reg[SR] & 0x08)
            sr |= 0x08;
        if (c.tx_busy)
            sr |= 0x20;
        return sr;
    }

    // Ends a transmission, at once for TxMode::immediate or through complete_transmission() for
    // held. The interrupt is latched if enabled at this moment; enabling it later does not raise
    // it.
    void finish_tx(Controller& c)
    {
        c.tx_busy = false;
        c.reg[SR] |= 0x08;
        if (c.reg[IER] & 0x02)
            c.pending |= 0x02;
    }

    // A request is ignored while another transmission is busy or in reset mode. The frame is
    // recorded and put on the bus before its completion is decided, so held and never delay just
    // the completion.
    void transmit(int ch)
    {
        Controller& c = ctl[ch];
        if (c.tx_busy || (c.reg[MOD] & 1))
            return;
        canbus::Frame f;
        std::uint8_t fi = c.tx[0];
        f.extended = fi & 0x80;
        f.remote = fi & 0x40;
        f.dlc = std::min<std::uint8_t>(fi & 0x0F, 8);
        int data;
        if (f.extended) {
            // The 29 identifier bits are left-aligned in four bytes: 91 A2 B3 C0 gives 0x12345678.
            f.id = (std::uint32_t(c.tx[1]) << 21 | std::uint32_t(c.tx[2]) << 13 | std::uint32_t(c.tx[3]) << 5 |
                    c.tx[4] >> 3) &
                   0x1FFFFFFF;
            data = 5;
        } else {
            // The 11 bits are left-aligned in two bytes: 24 60 gives 0x120 | 3 = 0x123.
            f.id = (std::uint32_t(c.tx[1]) << 3 | c.tx[2] >> 5) & 0x7FF;
            data = 3;
        }
        if (!f.remote)
            for (int i = 0; i < f.dlc; ++i)
                f.data[i] = c.tx[data + i];
        sent.emplace_back(ch, f);
        // At least the newest frame is kept, even with sent_kept at 0.
        while (sent.size() > std::max<std::size_t>(opt.sent_kept, 1))
            sent.pop_front();
        if (attached && c.node.connected())
            c.node.send(f);
        c.reg[SR] &= ~0x08;
        c.tx_busy = true;
        if (c.opt.tx == TxMode::immediate)
            finish_tx(c);
    }

    // Reached from the reader threads and from inject_frame(). A negative raw_dlc takes the
    // frame's own length; 15 is shown to the driver as 15, while at most 8 data bytes are stored.
    void receive(int ch, const canbus::Frame& f, int raw_dlc)
    {
        Controller& c = ctl[ch];
        if (!c.opt.fitted || (c.reg[MOD] & 1))
            return;
        RxFrame r;
        std::uint8_t dlc = raw_dlc >= 0 ? std::uint8_t(raw_dlc & 0x0F) : f.dlc;
        r.bytes[0] = std::uint8_t((f.extended ? 0x80 : 0) | (f.remote ? 0x40 : 0) | dlc);
        int data;
        if (f.extended) {
            support::store_be32(&r.bytes[1], f.id << 3);
            data = 5;
        } else {
            r.bytes[1] = f.id >> 3;
            r.bytes[2] = (f.id << 5) & 0xFF;
            data = 3;
        }
        unsigned n = f.remote ? 0 : std::min<unsigned>(dlc, 8);
        for (unsigned i = 0; i < n; ++i)
            r.bytes[data + i] = f.data[i];
        r.size = data + n;
        // The limit counts bytes, not frames. With 64 bytes, five standard frames of 11 bytes fit
        // (55); a sixth would need 66, so it is dropped whole and the stored ones stay.
        if (c.fifo_used + r.size > c.opt.fifo_bytes) {
            overrun(c);
            return;
        }
        c.fifo_used += r.size;
        c.fifo.push_back(r);
    }

    // The status bit lasts until the clear-overrun command, the interrupt cause until IR is read
    // or reset mode is written.
    void overrun(Controller& c)
    {
        c.reg[SR] |= 0x02;
        if (c.reg[IER] & 0x08)
            c.pending |= 0x08;
    }

    // Reading IR clears the pending causes, so code that merely wants to look must go through
    // peek().
    std::uint8_t ctl_read(int ch, int r)
    {
        Controller& c = ctl[ch];
        if (!c.opt.fitted)
            return 0;
        switch (r) {
        case SR: return status(c);
        case IR: {
            std::uint8_t v = ir_value(c);
            c.pending = 0; // read to clear; receive stays while the FIFO holds frames
            return v;
        }
        case CMR: return 0xFF;
        default: break;
        }
        if (r >= 16 && r <= 28) {
            if (c.reg[MOD] & 1)
                return r <= 23 ? c.acr_amr[r - 16] : 0;
            // Reading does not consume the frame; the driver moves on to the next one with the
            // release command, bit 2 of CMR.
            return c.fifo.empty() ? 0 : c.fifo.front().bytes[r - 16];
        }
        return c.reg[r];
    }

    void ctl_write(int ch, int r, std::uint8_t v)
    {
        Controller& c = ctl[ch];
        if (!c.opt.fitted)
            return;
        switch (r) {
        case MOD:
            if (c.opt.refuse_reset)
                v &= ~1;
            if (c.opt.stuck_in_reset)
                v |= 1;
            c.reg[MOD] = v;
            // This happens on every write with bit 0 set, not just on entering reset mode. The
            // remembered status bits survive it.
            if (v & 1) { // reset mode aborts a transmission and empties the FIFO
                c.tx_busy = false;
                c.fifo.clear();
                c.fifo_used = 0;
                c.pending = 0;
            }
            return;
        case CMR:
            // The command bits are independent, so a single write can transmit, release a frame
            // and clear the overrun, in this order.
            if (v & 0x01)
                transmit(ch);
            if ((v & 0x04) && !c.fifo.empty()) {
                c.fifo_used -= c.fifo.front().size;
                c.fifo.pop_front();
            }
            if (v & 0x08)
                c.reg[SR] &= ~0x02;
            return;
        case SR:
        case IR: return;
        default: break;
        }
        if (r >= 16 && r <= 28) {
            if (c.reg[MOD] & 1) {
                if (r <= 23)
                    c.acr_amr[r - 16] = v;
            } else {
                // The transmit buffer cannot be read back here, as reads of these registers give
                // the received frame. transmit() takes a copy, so later writes do not alter a
                // frame already requested.
                c.tx[r - 16] = v;
            }
            return;
        }
        if ((r == 6 || r == 7 || r == 8) && !(c.reg[MOD] & 1))
            return; // bus timing and output control are written in reset mode only
        c.reg[r] = v;
    }

    // Which controller register an offset of the second range addresses; -1 for none.
    bool decode(std::uint32_t off, int& ch, int& r) const
    {
        // Kind 0 spaces the registers four bytes apart, kind 1 packs them: controller 1's status
        // is at 0x608 or 0x602. ch and r are meaningful only when the result is true.
        if (off < kWindowBase || off >= kWindowBase + 4 * kWindowSize)
            return false;
        ch = (off - kWindowBase) / kWindowSize;
        std::uint32_t rel = (off - kWindowBase) % kWindowSize;
        if (kind1()) {
            if (rel >= 32)
                return false;
            r = rel;
        } else {
            if (rel % 4 || rel / 4 >= 32)
                return false;
            r = rel / 4;
        }
        return true;
    }

    void ee1_write(std::uint32_t v)
    {
        // Bit 25 is the chip select, 24 the clock, 26 the data to the EEPROM and 27 the data from
        // it. The former clock must be taken before ee1_reg is overwritten, or no edge would be
        // seen.
        bool cs = v & (1u << 25), clk = v & (1u << 24), was_clk = ee1_reg & (1u << 24);
        // Bit 27 belongs to the EEPROM, so the driver's value for it is discarded.
        ee1_reg = (v & ~(1u << 27)) | (ee1_reg & (1u << 27));
        // Dropping the select abandons the command; the next one begins again with a start bit.
        if (!cs) {
            ee1_bits_in = 0;
            ee1_shift = 0;
            ee1_out_index = -1;
            return;
        }
        if (!clk || was_clk)
            return; // act on the rising clock edge
        if (ee1_out_index < 0) {
            if (ee1_bits_in == 0 && !(v & (1u << 26)))
                return; // waiting for the start bit
            ee1_shift = (ee1_shift << 1) | ((v >> 26) & 1);
            if (++ee1_bits_in == 11) {
                // The 11 bits are the start bit, a two-bit opcode and eight address bits. Reading
                // word 0x44 shifts in 0x644: the upper part 0x6 is start plus read, the rest the
                // address. Other opcodes yield 0xFFFF.
                ee1_word = (ee1_shift >> 8) == 0x6 ? eeprom_word(ee1_shift & 0xFF) : 0xFFFF;
                ee1_out_index = 0;
            }
            return;
        }
        if (ee1_out_index < 16) {
            // The word leaves highest bit first, one bit per rising edge, starting with the edge
            // after the last address bit. After 16 bits the output keeps its last value.
            bool bit = (ee1_word >> (15 - ee1_out_index)) & 1;
            ee1_reg = (ee1_reg & ~(1u << 27)) | (bit ? 1u << 27 : 0);
            ++ee1_out_index;
        }
    }

    std::uint32_t bridge_read(std::uint32_t off)
    {
        if (!kind1() && off == 0x24) {
            // Each read uses up one busy poll: with eeprom_busy_polls at 3, three reads show bit
            // 24 and the fourth brings the byte. After a write of 0x01008000 that is byte 0x80, in
            // the low eight bits.
            if (ee0_running && (opt.eeprom_never_ready || ee0_busy > 0)) {
                if (ee0_busy > 0)
                    --ee0_busy;
                return ee0 | (1u << 24);
            }
            ee0_running = false;
            return (ee0 & ~0xFFu & ~(1u << 24)) | eeprom_byte((ee0 >> 8) & 0xFF);
        }
        if (kind1() && off == 0x50)
            return ee1_reg;
        return 0;
    }

    void bridge_write(std::uint32_t off, std::uint32_t v)
    {
        if (kind1()) {
            if (off == 0x4C)
                irq_enabled = v & 0x40;
            else if (off == 0x50)
                ee1_write(v);
            return;
        }
        if (off == 0x00)
            irq_enabled = v & 0x00020000;
        else if (off == 0x24) {
            // Bits 8-15 are the byte address, and bit 24 starts the engine and refills the busy
            // count.
            ee0 = v;
            if (v & (1u << 24)) {
                ee0_running = true;
                ee0_busy = opt.eeprom_busy_polls;
            }
        }
    }

    std::uint8_t bar1_read8(std::uint32_t off)
    {
        int ch, r;
        if (decode(off, ch, r))
            return ctl_read(ch, r);
        if (!kind1()) {
            // These offsets lie below the controller windows, so decode() has already turned them
            // down.
            static constexpr std::uint32_t ids[4] = {0, 4, 8, 16};
            for (int i = 0; i < 4; ++i)
                if (off == ids[i])
                    return opt.id_bytes[i];
        }
        return 0;
    }
};

Card::Card(const Options& options) : impl_(std::make_unique<Impl>())
{
    impl_->opt = options;
    for (int i = 0; i < 4; ++i) {
        impl_->ctl[i].opt = options.controllers[i];
        // A controller that refuses reset must start operating, since its bit 0 can never be set.
        impl_->ctl[i].reg[MOD] = options.controllers[i].refuse_reset ? 0 : 1; // reset mode after power-up
    }
}

// The reader threads use Impl, so they have to be joined before it is destroyed.
Card::~Card() { detach(); }

const Options& Card::options() const { return impl_->opt; }

std::uint8_t Card::read8(int bar, std::uint32_t offset)
{
    return impl_->run([&] {
        // The bridge is read as a whole 32-bit register and the wanted byte picked from it, so a
        // byte read within 0x24-0x27 also uses up a busy poll.
        std::uint8_t v =
            bar == 1 ? impl_->bar1_read8(offset) : std::uint8_t(impl_->bridge_read(offset & ~3u) >> (8 * (offset & 3)));
        if (impl_->opt.log_accesses)
            impl_->log.push_back({bar, offset, 8, false, v});
        return v;
    });
}

void Card::write8(int bar, std::uint32_t offset, std::uint8_t value)
{
    impl_->run([&] {
        if (impl_->opt.log_accesses)
            impl_->log.push_back({bar, offset, 8, true, value});
        int ch, r;
        // Byte writes act on the controllers alone; those to the bridge are just logged.
        if (bar == 1 && impl_->decode(offset, ch, r))
            impl_->ctl_write(ch, r, value);
    });
}

std::uint32_t Card::read32(int bar, std::uint32_t offset)
{
    return impl_->run([&] {
        // A 32-bit read of the second range gives a single register, extended with zeros.
        std::uint32_t v = bar == 0 ? impl_->bridge_read(offset) : impl_->bar1_read8(offset);
        if (impl_->opt.log_accesses)
            impl_->log.push_back({bar, offset, 32, false, v});
        return v;
    });
}

void Card::write32(int bar, std::uint32_t offset, std::uint32_t value)
{
    impl_->run([&] {
        if (impl_->opt.log_accesses)
            impl_->log.push_back({bar, offset, 32, true, value});
        // 32-bit writes act on the bridge alone; those to the second range are just logged.
        if (bar == 0)
            impl_->bridge_write(offset, value);
    });
}

bool Card::line() const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->line_locked();
}

void Card::set_line_listener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->listener = std::move(listener);
}

// Connects all fitted controllers before starting any thread. After a failure the nodes already
// connected stay so until detach(). Call detach() before attaching again: assigning to a
// std::thread that is still joinable ends the program.
bool Card::attach(std::uint16_t port)
{
    for (int ch = 0; ch < 4; ++ch) {
        Controller& c = impl_->ctl[ch];
        if (c.opt.fitted && !c.node.connect(port))
            return false;
    }
    // Set before the threads start, because their loop ends as soon as it finds this false.
    impl_->attached = true;
    for (int ch = 0; ch < 4; ++ch) {
        Controller& c = impl_->ctl[ch];
        if (!c.opt.fitted)
            continue;
        // The bus server hands over frames in bursts; a controller takes them
        // no faster than its bus carries them, one frame time after another.
        // Frames whose time has come enter the FIFO together (one lock, one
        // change of the line), so a late wake-up does not slow the bus down.
        c.reader = std::thread([this, ch] {
            Controller& c = impl_->ctl[ch];
            std::deque<canbus::Frame> wire;
            auto due = std::chrono::steady_clock::now();
            while (impl_->attached) {
                auto f = c.node.read_frame(wire.empty() ? 20 : 0);
                if (f) {
                    // Idle time earns no credit: a frame after a pause is due now. If the previous
                    // frame still occupies the wire, due lies ahead and is kept.
                    if (wire.empty())
                        due = std::max(due, std::chrono::steady_clock::now());
                    wire.push_back(*f);
                    while (wire.size() < kWireBatch)
                        if (auto more = c.node.read_frame(0))
                            wire.push_back(*more);
                        else
                            break;
                } else if (wire.empty()) {
                    // Checked only with nothing queued, so frames already read still reach the
                    // FIFO after the connection has closed.
                    if (c.node.closed())
                        break;
                    continue;
                }
                auto now = std::chrono::steady_clock::now();
                if (due > now) {
                    // Sleeping at least kWireStep lets several short frames fall due together: at
                    // 47 us each, about four per wake-up.
                    std::this_thread::sleep_until(std::max(due, now + kWireStep));
                    now = std::chrono::steady_clock::now();
                }
                // A later wake-up is the simulation's delay, not the bus's: the
                // bus time slips by what is beyond kLateWake, rather than the
                // frames of the whole delay pouring into the FIFO at once.
                if (now - due > kLateWake)
                    due = now - kLateWake;
                // One frame at a time, each followed by the change of the
                // line: an interrupt taken at once (see the framework's PCI
                // bus) drains the FIFO between them, as it would between
                // frames on the wire.
                while (!wire.empty() && due <= now) {
                    // The bit timing is read under the lock because the driver may be writing it.
                    // The time advances even if receive() drops the frame, as the frame occupied
                    // the bus all the same.
                    impl_->run([&] {
                        impl_->receive(ch, wire.front(), -1);
                        due += wire_time(c.reg[6], c.reg[7], wire.front());
                    });
                    wire.pop_front();
                }
            }
        });
    }
    return true;
}

// The order matters: the flag stops the loops, the join waits for them, and then the nodes are
// closed with no reader using them. Do not call this from the listener, which may run on a reader
// thread that would have to join itself.
void Card::detach()
{
    impl_->attached = false;
    for (auto& c : impl_->ctl) {
        if (c.reader.joinable())
            c.reader.join();
        c.node.close();
    }
}

// Takes the same path as a bus frame but without pacing, and needs no attach().
void Card::inject_frame(int ch, const canbus::Frame& f, int raw_dlc)
{
    impl_->run([&] { impl_->receive(ch, f, raw_dlc); });
}

void Card::inject_error_warning(int ch, std::uint8_t status_bits)
{
    impl_->run([&] {
        Controller& c = impl_->ctl[ch];
        // Replaces both bits, so passing 0 takes the error state back; this too raises the warning
        // interrupt if enabled.
        c.reg[SR] = (c.reg[SR] & ~0xC0) | (status_bits & 0xC0);
        if (c.reg[IER] & 0x04)
            c.pending |= 0x04;
    });
}

void Card::inject_bus_error(int ch, std::uint8_t ecc, std::uint8_t rxerr, std::uint8_t txerr)
{
    impl_->run([&] {
        Controller& c = impl_->ctl[ch];
        c.reg[ECC] = ecc;
        c.reg[RXERR] = rxerr;
        c.reg[TXERR] = txerr;
        if (c.reg[IER] & 0x80)
            c.pending |= 0x80;
    });
}

void Card::inject_overrun(int ch)
{
    impl_->run([&] { impl_->overrun(impl_->ctl[ch]); });
}

void Card::complete_transmission(int ch)
{
    impl_->run([&] {
        Controller& c = impl_->ctl[ch];
        // Without effect if reset mode has aborted the transmission meanwhile, or if the mode is
        // never.
        if (c.tx_busy && c.opt.tx == TxMode::held)
            impl_->finish_tx(c);
    });
}

std::vector<std::pair<int, canbus::Frame>> Card::sent() const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    return {impl_->sent.begin(), impl_->sent.end()};
}

std::uint8_t Card::peek(int ch, int reg) const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    const Controller& c = impl_->ctl[ch];
    // SR and IR are worked out as for the driver, but nothing is cleared. ch must be 0-3 and reg
    // 0-31; neither is checked.
    if (reg == SR)
        return impl_->status(c);
    if (reg == IR)
        return impl_->ir_value(c);
    return c.reg[reg];
}

std::size_t Card::fifo_frames(int ch) const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->ctl[ch].fifo.size();
}

std::vector<Access> Card::log() const
{
    // Returns a copy. The log grows with each access while log_accesses is set, until clear_log().
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->log;
}

void Card::clear_log()
{
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->log.clear();
}

} // namespace pcicard
