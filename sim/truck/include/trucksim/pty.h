// A peer behind a pseudo-terminal: the program opens the terminal's device as
// its serial port, the peer serves the other end on a thread of its own. Each
// byte is handed to the peer with the line settings that the program's side
// held when the byte was read (a pseudo-terminal keeps speed, CMSPAR and PARODD).
// A terminal keeps no line per byte, so a program that changes the line right
// after writing must first let the peer take what it wrote (waitTaken), as a
// wire would have carried it during the program's pause.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <trucksim/port.h>

namespace trucksim {

class PtyPeer {
public:
    explicit PtyPeer(BytePeer& peer);
    ~PtyPeer(); // stops serving and closes both ends
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& device() const { return device_; } // the program's end, /dev/pts/N
    void stop();
    // Sends bytes to the program out of turn (a board that speaks first).
    void send(const std::string& bytes);
    // Waits until the peer has read and answered every byte the program has
    // written; false when that takes longer than ms.
    bool waitTaken(int ms);

private:
    void serve();
    BytePeer& peer_;
    int master_ = -1, slave_ = -1;
    int wake_[2] = {-1, -1};
    std::string device_;
    std::atomic<bool> busy_{false}; // between a read and the end of its answer
    std::thread thread_;
};

// The line of the terminal behind fd (either end): baud and parity.
void ptyLine(int fd, std::uint32_t* baud, Parity* parity);

} // namespace trucksim
