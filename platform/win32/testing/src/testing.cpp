/*
 * Gives a test surroundings of its own and lets it look at ports and programs. IsolatedLocations
 * combines the two basic pieces: a TempDir holds its folders, and a ScopedEnv per variable points
 * the environment at them until it is destroyed. The port helpers work on IPv4 loopback;
 * listensOnLoopback() matches the listening sockets in /proc/net/tcp with the open descriptors of
 * processes to tell whose a listener is.
 */
#include <w32/listener.h>
#include <w32/testing.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace w32::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) : owner_(getpid()) {
  // Must come before the temporary path is asked for: it sets TMPDIR to the run folder, so that
  // the new folder lies inside it.
  runFolder();
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the name it chose over the X's, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  root_ = pattern;
}

TempDir::~TempDir() {
  // A forked child has a copy of this object; its destructor must not delete the folder the parent
  // still uses.
  if (getpid() != owner_) return;
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string TempDir::file(const std::string& name) const { return (root_ / name).string(); }

const std::vector<std::string>& IsolatedLocations::variables() {
  static const std::vector<std::string> names = {"W32_RUNTIME_DIR", "W32_REGISTRY_DIR", "W32_SYSTEM_DIR",
                                                 "W32_APPDATA"};
  return names;
}

IsolatedLocations::IsolatedLocations(const std::string& prefix) : dir_(prefix), rootText_(dir_.root().string()) {
  // In the order of variables(), since the loop pairs the two by index; a new variable needs its
  // folder at the same place.
  const std::string folders[] = {runtimeDir(), registryDir(), systemDir(), appdataDir()};
  for (size_t i = 0; i < variables().size(); ++i) {
    fs::create_directories(folders[i]);
    // The runtime folder is made private, as the programs make theirs (they never narrow one).
    if (folders[i] == runtimeDir()) fs::permissions(folders[i], fs::perms::owner_all, fs::perm_options::replace);
    set_.push_back(std::make_unique<ScopedEnv>(variables()[i], folders[i]));
  }
}

// The variables go back in the reverse order of their setting.
IsolatedLocations::~IsolatedLocations() {
  while (!set_.empty()) set_.pop_back();
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // saved_ stays empty for a variable that was not set, so the destructor unsets it instead of
  // leaving an empty value. Two objects for one variable must end in reverse order, or the older
  // value is lost.
  if (const char* old = getenv(name_.c_str())) saved_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as empty text; processGroup() relies on this for a process
  // that has gone.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

unsigned short freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is 0, which lets the kernel choose a free one; getsockname then tells
  // which. After the close nothing reserves it, so the caller should bind it soon.
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

bool acceptsOnLoopback(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Succeeds once the kernel has queued the connection, even before the server accepts it. The
  // server may then see a connection that ends at once.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

namespace {

// The socket inodes of TCP listeners on 127.0.0.1:port or 0.0.0.0:port.
std::vector<std::string> loopbackListeners(unsigned short port) {
  std::vector<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[16];
  // The table has ports in hexadecimal: 8080 is looked for as ":1F90".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    // State 0A is LISTEN. The local field is 8 digits of address, a colon and 4 of port, 13 in
    // all.
    if (state != "0A" || local.size() != 13 || local.substr(8) != wanted) continue;
    const std::string address = local.substr(0, 8);
    if (address == "0100007F" || address == "00000000") inodes.push_back("socket:[" + inode + "]");
  }
  return inodes;
}

// The process group of a process; -1 when it is gone.
int processGroup(const std::string& pidText) {
  std::string stat = readFile("/proc/" + pidText + "/stat");
  // The program's name stands in parentheses and may itself hold spaces or a ')', so the fields
  // are counted from the last one: "12 (a) b) S 1 12" leaves "S 1 12", group 12.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  int parent = 0, group = -1;
  rest >> state >> parent >> group;
  return group;
}

}  // namespace

bool listensOnLoopback(int pid, unsigned short port) {
  const std::vector<std::string> inodes = loopbackListeners(port);
  if (inodes.empty() || pid <= 0) return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Members of the group that pid leads count too, so a listener held by a child of a started
    // program is found.
    if (name != std::to_string(pid) && processGroup(name) != pid) continue;
    std::error_code fdError;
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fdError)) {
      std::error_code linkError;
      const std::string target = fs::read_symlink(fd.path(), linkError).string();
      for (const std::string& inode : inodes)
        if (!linkError && target == inode) return true;
    }
  }
  return false;
}

std::string findProgram(const std::string& name) {
  // A name with a slash is a path already and is not looked for in PATH.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  // With <= an empty last element is still seen: "/bin:" has length 5, and the second round starts
  // at 5 and tries the current folder.
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    std::string dir = rest.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    std::error_code ec;
    // Folders pass the X_OK test as well, so they are ruled out separately.
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec)) return candidate;
    start = end + 1;
  }
  return "";
}

const IsolatedLocations& processLocations(const std::string& prefix) {
  // Made at the first call and kept until the program exits; the prefix of later calls has no
  // effect.
  static const IsolatedLocations locations(prefix);
  return locations;
}

}  // namespace w32::testing
