// The far end of the serial ports for the Windows tests under Wine, which cannot make a
// pseudo-terminal themselves. A native program: each loopback TCP connection asks for one port
// and plays its master side. One command per line, one answer per line ("OK ..." or "ERR text"):
//   OPEN n            a pty, linked as <dosdevices>/comN -> slave
//   SEND hex          bytes to the port
//   RECV count ms     up to count bytes from the port, waiting at most ms for them
//   RECVP count ms    the same, answered "OK hex letters": the parity the port was set to as each
//                     byte was taken (tests/common/LineParity.h)
//   HANGUP            the master side goes away: the port's next write fails
// The link goes when the connection closes; every link left goes when the broker ends.
//
//   pty_broker --dosdevices <folder> --port-file <file>
// writes the port it listens on to the file once it accepts connections.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "../common/posix/PtyParity.h"

namespace {

std::string g_dosdevices;
std::mutex g_mutex;
std::set<std::string> g_links;
int g_stopPipe[2] = {-1, -1};

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool Unhex(const std::string& text, std::string& bytes) {
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Wine's server, a session leader without a terminal, would take a pseudo-terminal it opens as
// its controlling terminal and get SIGHUP when the line hangs up. A child of ours holds each one as
// the controlling terminal of a session of its own, so that no other session can take it; the
// child goes when the connection it answers for closes (or with the hang-up). Returns the end of
// the child's gate to close, or -1.
int HoldAsControllingTerminal(int slave) {
  int gate[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0) return -1;
  pid_t child = fork();
  if (child < 0) {
    close(gate[0]);
    close(gate[1]);
    return -1;
  }
  if (child == 0) {
    // Only the slave and the gate: every other port's master must close when its owner says so.
    dup2(slave, 0);
    dup2(gate[1], 1);
    for (int fd = 2; fd < 4096; ++fd) close(fd);
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    setsid();
    ioctl(0, TIOCSCTTY, 0);
    char c = 'r';
    [[maybe_unused]] ssize_t n = write(1, &c, 1);
    while (read(1, &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(gate[1]);
  pollfd p{gate[0], POLLIN, 0};
  char c;
  if (poll(&p, 1, 2000) != 1 || read(gate[0], &c, 1) != 1) {
    close(gate[0]);
    return -1;
  }
  return gate[0];
}

class Port {
 public:
  ~Port() { Close(); }

  std::string Open(int number) {
    Close();
    if (number < 1 || number > 999) return "ERR bad port number";
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return std::string("ERR openpty: ") + strerror(errno);
    // Raw from the start: bytes sent before the port is set up must not be echoed or changed.
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    char name[256] = {0};
    if (ttyname_r(slave, name, sizeof name) != 0) {
      close(master);
      close(slave);
      return "ERR ttyname";
    }
    int keeper = HoldAsControllingTerminal(slave);
    if (keeper < 0) {
      close(master);
      close(slave);
      return "ERR cannot hold the terminal";
    }
    std::string link = g_dosdevices + "/com" + std::to_string(number);
    unlink(link.c_str());  // a stale one from a run that was killed
    if (symlink(name, link.c_str()) != 0) {
      close(keeper);
      close(master);
      close(slave);
      return std::string("ERR symlink: ") + strerror(errno);
    }
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_links.insert(link);
    }
    master_ = master;
    keeper_ = keeper;
    // Kept open so that the master reads no end of file while the port is closed.
    slave_ = slave;
    link_ = link;
    return std::string("OK ") + name;
  }

  std::string Send(const std::string& bytes) {
    if (master_ < 0) return "ERR no port";
    size_t done = 0;
    int64_t deadline = NowMs() + 2000;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return std::string("ERR write: ") + strerror(errno);
      int64_t left = deadline - NowMs();
      if (left <= 0) return "ERR write timed out";
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left));
    }
    return "OK";
  }

  std::string Receive(size_t count, int timeoutMs, bool framed) {
    if (master_ < 0) return "ERR no port";
    std::string got, parity;
    int64_t deadline = NowMs() + timeoutMs;
    char buffer[4096];
    while (got.size() < count) {
      ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
        // Read at once, while the port still has the framing it sent them with.
        if (framed) parity.append(static_cast<size_t>(n), vnkm::test::PtyParity(master_));
        continue;
      }
      int64_t left = deadline - NowMs();
      if (left <= 0) break;
      if (n < 0 && errno == EIO) {
        // Nobody has the slave open: nothing can come yet.
        usleep(5000);
        continue;
      }
      pollfd p{master_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
    return "OK " + Hex(got) + (framed ? " " + parity : std::string());
  }

  std::string HangUp() {
    if (master_ < 0) return "ERR no port";
    close(slave_);
    close(master_);
    slave_ = master_ = -1;
    return "OK";
  }

  void Close() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    if (keeper_ >= 0) close(keeper_);
    slave_ = master_ = keeper_ = -1;
    if (!link_.empty()) {
      unlink(link_.c_str());
      std::lock_guard<std::mutex> lock(g_mutex);
      g_links.erase(link_);
      link_.clear();
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  int keeper_ = -1;
  std::string link_;
};

std::string Answer(Port& port, const std::string& line) {
  size_t blank = line.find(' ');
  std::string command = line.substr(0, blank);
  std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  if (command == "OPEN") return port.Open(atoi(rest.c_str()));
  if (command == "SEND") {
    std::string bytes;
    if (!Unhex(rest, bytes)) return "ERR bad hex";
    return port.Send(bytes);
  }
  if (command == "RECV" || command == "RECVP") {
    unsigned long count = 0, ms = 0;
    if (sscanf(rest.c_str(), "%lu %lu", &count, &ms) != 2 || count > 65536 || ms > 60000) return "ERR bad " + command;
    return port.Receive(count, static_cast<int>(ms), command == "RECVP");
  }
  if (command == "HANGUP") return port.HangUp();
  return "ERR unknown command";
}

void Serve(int client) {
  Port port;
  std::string pending;
  char buffer[4096];
  for (;;) {
    size_t eol = pending.find('\n');
    if (eol != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!SendAll(client, Answer(port, line) + "\n")) break;
      continue;
    }
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    if (pending.size() > (1 << 20)) break;
  }
  port.Close();
  close(client);
}

void OnSignal(int) {
  char c = 0;
  [[maybe_unused]] ssize_t n = write(g_stopPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string portFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--dosdevices") g_dosdevices = argv[i + 1];
    if (name == "--port-file") portFile = argv[i + 1];
  }
  if (g_dosdevices.empty() || portFile.empty()) {
    fprintf(stderr, "usage: %s --dosdevices <folder> --port-file <file>\n", argv[0]);
    return 2;
  }
  // Never outlive the script that started us.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_IGN);  // the terminal holders reap themselves
  if (pipe2(g_stopPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    perror("pty_broker: listen");
    return 1;
  }
  std::string temporary = portFile + ".tmp";
  FILE* f = fopen(temporary.c_str(), "w");
  if (!f) return 1;
  fprintf(f, "%u\n", ntohs(address.sin_port));
  fclose(f);
  if (rename(temporary.c_str(), portFile.c_str()) != 0) return 1;

  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;
    if (p[0].revents & POLLIN) {
      int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread(Serve, client).detach();
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto& link : g_links) unlink(link.c_str());
  _exit(0);
}
