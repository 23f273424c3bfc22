// Serial ports on a Unix socket: COM8 is linked to a socket served by a small
// server of the Com Port Control Option in the test, which logs every data
// byte with the line settings in force at its place in the stream, and every
// setting; it reads only when let, to play a peer that reads late.
#include "serial_support.hpp"
#include "support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

const uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254, COMPORT = 44;

std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

class ComServer {
 public:
  // Listens at path (a name short enough for an address), or at path through
  // the folder's descriptor when it is longer.
  explicit ComServer(const std::string& path) {
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string name = path;
    int dir = -1;
    if (name.size() >= sizeof a.sun_path) {
      dir = open(path.substr(0, path.rfind('/')).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      name = "/proc/self/fd/" + std::to_string(dir) + path.substr(path.rfind('/'));
    }
    memcpy(a.sun_path, name.c_str(), name.size() + 1);
    bool bound = bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_, 4) == 0;
    if (dir >= 0) close(dir);
    if (!bound) ADD_FAILURE() << "cannot listen at " << path << ": " << strerror(errno);
    thread_ = std::thread([this] { serve(); });
  }
  ~ComServer() {
    stop_ = true;
    thread_.join();
    if (client_ >= 0) close(client_);
    close(listen_);
  }

  // No reading while held; taken under the lock, so that no read that
  // began before goes on after.
  void setHold(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    hold_ = on;
  }
  std::atomic<bool> refuse{false};  // connections closed at once

  // Data bytes as "d <hex> <baud> <parity code>", settings as "c <code> <value>".
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }
  std::vector<std::string> dataEvents() {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e[0] == 'd') out.push_back(e);
    return out;
  }
  std::string raw() {
    std::lock_guard<std::mutex> g(lock_);
    return raw_;
  }
  bool waitEvents(size_t count, int ms = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (events().size() < count)
      if (std::chrono::steady_clock::now() > end)
        return false;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  }
  void sendRaw(const std::string& s) {
    ASSERT_EQ(::send(client_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
  }
  void closeClient() {
    std::lock_guard<std::mutex> g(lock_);
    close(client_);
    client_ = -1;
  }
  int clients() const { return clients_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p[2] = {{client_, POLLIN, 0}, {listen_, POLLIN, 0}};
      if (client_ < 0 || hold_) p[0].fd = -1;
      if (poll(p, 2, 5) <= 0) continue;
      if (p[0].revents) readClient();
      if (p[1].revents & POLLIN) {
        // A client that closed before this one connected is gone first.
        while (client_ >= 0 && readClient()) {
        }
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (refuse || client_ >= 0) {
          close(fd);
        } else {
          client_ = fd;
          ++clients_;
          state_ = 0;
        }
      }
    }
  }
  // True when data came.
  bool readClient() {
    std::lock_guard<std::mutex> g(lock_);
    if (client_ < 0 || hold_) return false;
    uint8_t buf[256];
    ssize_t n = recv(client_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) return false;
    if (n <= 0) {
      close(client_);
      client_ = -1;
      return false;
    }
    raw_.append(reinterpret_cast<char*>(buf), size_t(n));
    std::string out;
    for (ssize_t i = 0; i < n; ++i) take(buf[i], out);
    if (!out.empty()) ::send(client_, out.data(), out.size(), MSG_NOSIGNAL);
    return true;
  }

  void take(uint8_t b, std::string& out) {
    switch (state_) {
      case 0:  // data
        if (b == IAC)
          state_ = 1;
        else
          data(b);
        return;
      case 1:  // after IAC
        state_ = 0;
        if (b == IAC) data(b);
        if (b >= WILL && b <= DONT) verb_ = b, state_ = 2;
        if (b == SB) sub_.clear(), state_ = 3;
        return;
      case 2:  // the option of a negotiation
        state_ = 0;
        if (verb_ == WILL && b == COMPORT) out += bytes({IAC, DO, COMPORT});
        if (verb_ != WILL || b != COMPORT) events_.push_back("n " + std::to_string(verb_) + " " + std::to_string(b));
        return;
      case 3:  // in a subnegotiation
        if (b == IAC)
          state_ = 4;
        else
          sub_ += char(b);
        return;
      default:  // IAC in a subnegotiation
        if (b == IAC) {
          sub_ += char(b);
          state_ = 3;
          return;
        }
        state_ = 0;
        if (b != SE || sub_.size() < 3 || uint8_t(sub_[0]) != COMPORT) return;
        uint32_t value = 0;
        for (size_t i = 2; i < sub_.size(); ++i) value = value << 8 | uint8_t(sub_[i]);
        uint8_t code = uint8_t(sub_[1]);
        events_.push_back("c " + std::to_string(code) + " " + std::to_string(value));
        if (code == 1) baud_ = value;
        if (code == 3) parity_ = value;
        // The reply, with an IAC of the value doubled.
        out += bytes({IAC, SB, COMPORT, uint8_t(code + 100)});
        for (size_t i = 2; i < sub_.size(); ++i) {
          out += sub_[i];
          if (uint8_t(sub_[i]) == IAC) out += char(IAC);
        }
        out += bytes({IAC, SE});
    }
  }
  void data(uint8_t b) {
    char text[48];
    snprintf(text, sizeof text, "d %02x %u %u", b, baud_, parity_);
    events_.push_back(text);
  }

  int listen_ = -1;
  std::atomic<int> client_{-1};
  std::atomic<bool> stop_{false}, hold_{false};
  std::atomic<int> clients_{0};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> events_;
  std::string raw_;
  int state_ = 0;
  uint8_t verb_ = 0;
  std::string sub_;
  uint32_t baud_ = 0, parity_ = 0;
};

class SerialSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<w32::testing::TempDir>("w32-line");
    socket_ = dir_->file("line");
    server_ = std::make_unique<ComServer>(socket_);
    std::string ports = std::string(W32RuntimeDir()) + "/ports";
    mkdir(ports.c_str(), 0700);
    link_ = ports + "/COM8";
    unlink(link_.c_str());
    ASSERT_EQ(symlink(socket_.c_str(), link_.c_str()), 0);
    port_ = open();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    server_.reset();
    unlink(link_.c_str());
    dir_.reset();
  }
  static HANDLE open() {
    return CreateFileA("\\\\.\\COM8", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  void setTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
    serialtest::setTimeouts(port_, interval, multiplier, constant);
  }
  std::string readPort(DWORD size) { return serialtest::readPort(port_, size); }
  void writePort(const std::string& s) {
    DWORD sent = 0;
    ASSERT_TRUE(WriteFile(port_, s.data(), DWORD(s.size()), &sent, nullptr));
    ASSERT_EQ(sent, s.size());
  }
  void setLine(DWORD baud, BYTE parity, BYTE stopBits = ONESTOPBIT, BYTE byteSize = 8) {
    DCB dcb;
    ASSERT_TRUE(GetCommState(port_, &dcb));
    dcb.BaudRate = baud;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    dcb.ByteSize = byteSize;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    ASSERT_TRUE(SetCommState(port_, &dcb)) << GetLastError();
  }

  std::unique_ptr<w32::testing::TempDir> dir_;
  std::string socket_, link_;
  std::unique_ptr<ComServer> server_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

// The server reads late, after the program has written a byte and changed
// the rate: it still takes each byte at the rate it was written at (a
// pseudo-terminal gives the rate of the moment it is read, see serial_test).
TEST_F(SerialSocket, SettingsGoInOrderWithTheData) {
  server_->setHold(true);
  setLine(7200, MARKPARITY);
  writePort("\x80");
  setLine(115200, SPACEPARITY, TWOSTOPBITS, 7);
  writePort("ab");
  ASSERT_TRUE(EscapeCommFunction(port_, SETBREAK));
  writePort("c");
  Sleep(50);
  EXPECT_TRUE(server_->events().empty()) << "nothing read while held";
  server_->setHold(false);
  // Baud, data size, parity (mark 4, space 5), stop size (two: 2), no flow
  // control (1), DTR on (8), RTS off (12); break on (5).
  std::vector<std::string> want = {"c 1 7200",      "c 2 8",         "c 3 4",       "c 4 1",        "c 5 1",
                                   "c 5 8",         "c 5 12",        "d 80 7200 4", "c 1 115200",   "c 2 7",
                                   "c 3 5",         "c 4 2",         "c 5 1",       "c 5 8",        "c 5 12",
                                   "d 61 115200 5", "d 62 115200 5", "c 5 5",       "d 63 115200 5"};
  ASSERT_TRUE(server_->waitEvents(want.size()));
  EXPECT_EQ(server_->events(), want);
  DCB back;
  ASSERT_TRUE(GetCommState(port_, &back));
  EXPECT_EQ(back.BaudRate, 115200u);
  EXPECT_EQ(back.Parity, SPACEPARITY);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  EXPECT_EQ(back.ByteSize, 7);
  // The server's replies to all of these never reach the data.
  setTimeouts(0, 0, 100);
  EXPECT_EQ(readPort(16), "");
}

TEST_F(SerialSocket, ParityStopBitsAndControlLines) {
  struct LineCase {
    BYTE parity, stopBits;
    uint32_t parityValue, stopValue;
  } lines[] = {{NOPARITY, ONESTOPBIT, 1, 1}, {ODDPARITY, ONE5STOPBITS, 2, 3}, {EVENPARITY, TWOSTOPBITS, 3, 2}};
  for (auto& c : lines) {
    SCOPED_TRACE(int(c.parity));
    size_t before = server_->events().size();
    setLine(19200, c.parity, c.stopBits);
    ASSERT_TRUE(server_->waitEvents(before + 7));
    auto events = server_->events();
    EXPECT_EQ(events[before + 2], "c 3 " + std::to_string(c.parityValue));
    EXPECT_EQ(events[before + 3], "c 4 " + std::to_string(c.stopValue));
  }
  struct EscapeCase {
    DWORD function;
    uint32_t value;
  } escapes[] = {{SETRTS, 11}, {CLRRTS, 12}, {SETDTR, 8}, {CLRDTR, 9}, {SETBREAK, 5}, {CLRBREAK, 6}};
  for (auto& c : escapes) {
    size_t before = server_->events().size();
    ASSERT_TRUE(EscapeCommFunction(port_, c.function));
    ASSERT_TRUE(server_->waitEvents(before + 1));
    EXPECT_EQ(server_->events()[before], "c 5 " + std::to_string(c.value)) << c.function;
  }
  EXPECT_FALSE(EscapeCommFunction(port_, 77));
  DCB dcb;
  ASSERT_TRUE(GetCommState(port_, &dcb));
  dcb.ByteSize = 9;
  EXPECT_FALSE(SetCommState(port_, &dcb));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(SerialSocket, DataIacIsDoubledBothWaysAndCommandsAreNoData) {
  size_t before = server_->raw().size();
  writePort(bytes({0xFF, 0, 0xFF}));
  ASSERT_TRUE(server_->waitEvents(3));
  EXPECT_EQ(server_->raw().substr(before), bytes({IAC, IAC, 0, IAC, IAC}));
  EXPECT_EQ(server_->dataEvents(), (std::vector<std::string>{"d ff 0 0", "d 00 0 0", "d ff 0 0"}));
  // Data, a doubled IAC, a reply to a setting (with a doubled IAC in its
  // value), a NOP, a modem state, an offer of an option the port refuses.
  server_->sendRaw("x" + bytes({IAC, IAC}) + "y" + bytes({IAC, SB, COMPORT, 101, 0, 0, IAC, IAC, 0, IAC, SE}) +
                   bytes({IAC, 241}) + "z" + bytes({IAC, SB, COMPORT, 107, 0x30, IAC, SE}) + bytes({IAC, WILL, 1}) +
                   "\r\n");
  setTimeouts(0, 0, 2000);
  EXPECT_EQ(readPort(6), "x\xffyz\r\n");
  DWORD status = 0;
  ASSERT_TRUE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(status, DWORD(MS_CTS_ON | MS_DSR_ON));
  ASSERT_TRUE(server_->waitEvents(4));
  EXPECT_EQ(server_->events().back(), "n " + std::to_string(DONT) + " 1") << "the option refused";
}

TEST_F(SerialSocket, ReadTimeOuts) {
  serialtest::checkReadTimeOuts(port_, [&](const std::string& s) { server_->sendRaw(s); });
  // A setting's reply alone does not end a read that waits for the first byte.
  setTimeouts(MAXDWORD, MAXDWORD, 10000);
  std::thread later([&] {
    Sleep(30);
    server_->sendRaw(bytes({IAC, SB, COMPORT, 103, 1, IAC, SE}));
    Sleep(30);
    server_->sendRaw("q");
  });
  EXPECT_EQ(readPort(8), "q");
  later.join();
}

TEST_F(SerialSocket, PurgeDropsWhatWaitsAndTellsTheServer) {
  server_->sendRaw("junk\n");
  EXPECT_EQ(serialtest::waitInQueue(port_, 5), 5u);
  ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR));
  setTimeouts(MAXDWORD, 0, 0);
  EXPECT_EQ(readPort(16), "");
  ASSERT_TRUE(server_->waitEvents(1));
  EXPECT_EQ(server_->events().back(), "c 12 3");
  EXPECT_FALSE(PurgeComm(port_, 0));
}

TEST_F(SerialSocket, OneUserAtATimeAndReopen) {
  EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(CloseHandle(port_));
  // Reopened, the port speaks to the server's next client.
  port_ = open();
  ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
  writePort("k");
  ASSERT_TRUE(server_->waitEvents(1));
  EXPECT_EQ(server_->clients(), 2);
  // A server that closes the connection before it answers serves someone else.
  CloseHandle(port_);
  server_->refuse = true;
  port_ = open();
  EXPECT_EQ(port_, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST_F(SerialSocket, AClosedServerFailsTheRead) {
  server_->closeClient();
  setTimeouts(0, 0, 2000);
  char c;
  DWORD got = 1;
  EXPECT_FALSE(ReadFile(port_, &c, 1, &got, nullptr));
  EXPECT_EQ(got, 0u);
}

TEST_F(SerialSocket, ASocketNobodyListensOnIsNoPort) {
  CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
  server_.reset();  // the socket file stays
  struct stat st;
  ASSERT_EQ(stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// A socket whose path is longer than an address holds.
TEST(SerialSocketPath, ALongPathOpens) {
  w32::testing::TempDir top("w32-line");
  std::string dir = top.file(std::string(120, 'd'));
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string socket = dir + "/line";
  {
    ComServer server(socket);
    std::string link = std::string(W32RuntimeDir()) + "/ports/COM9";
    mkdir((std::string(W32RuntimeDir()) + "/ports").c_str(), 0700);
    unlink(link.c_str());
    ASSERT_EQ(symlink(socket.c_str(), link.c_str()), 0);
    HANDLE h = CreateFileA("\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    unlink(link.c_str());
  }
}

}  // namespace
