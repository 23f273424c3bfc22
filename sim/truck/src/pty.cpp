/*
 * Puts a BytePeer behind a pseudo-terminal, whose device another program can open as its serial
 * port. A thread waits on the master and on a wake pipe, passes what arrives to the peer with the
 * line's rate and parity, and writes the answers back. Other threads use send for bytes out of
 * turn and waitTaken to learn that the input is used up.
 */
#include <trucksim/pty.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace trucksim {

PtyPeer::PtyPeer(BytePeer& peer) : peer_(peer)
{
    char name[128] = {};
    // The slave stays open until the destructor, so the master reports no hang-up when the program
    // closes the device.
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0 || pipe(wake_) != 0) {
        master_ = -1;
        return;
    }
    device_ = name;
    thread_ = std::thread([this] { serve(); });
}

PtyPeer::~PtyPeer()
{
    stop();
    // Closed only after stop has joined the thread, which would otherwise poll closed descriptors.
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

void PtyPeer::stop()
{
    if (thread_.joinable()) {
        char c = 0;
        (void)!write(wake_[1], &c, 1);
        thread_.join();
    }
}

void PtyPeer::send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from there; on an error the
        // rest is dropped.
        const ssize_t w = write(master_, bytes.data() + done, bytes.size() - done);
        if (w <= 0)
            break;
        done += std::size_t(w);
    }
}

bool PtyPeer::waitTaken(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // A poll of the master moves what the program wrote into its input
        // first, so no byte on its way is missed. Input checked before busy_:
        // the serving thread raises busy_ before it reads.
        pollfd p{master_, POLLIN, 0};
        const bool unread = poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
        if (!unread && !busy_.load())
            return true;
        // Tested after the check, so even a wait of 0 ms looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PtyPeer::serve()
{
    for (;;) {
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        // The wake pipe comes first: a stop wins over input still waiting.
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        busy_ = true;
        std::uint8_t buf[256];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            busy_ = false;
            continue;
        }
        std::uint32_t baud = 0;
        Parity parity = Parity::None;
        // Asked once per read, so up to 256 bytes share one rate and parity.
        ptyLine(master_, &baud, &parity);
        std::vector<std::uint8_t> out;
        for (ssize_t i = 0; i < n; ++i)
            peer_.onByte({buf[i], parity, baud}, out);
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t w = write(master_, out.data() + done, out.size() - done);
            if (w <= 0)
                break;
            done += std::size_t(w);
        }
        // Lowered only after the answers are written, so they are out before waitTaken returns
        // true.
        busy_ = false;
    }
}

} // namespace trucksim
