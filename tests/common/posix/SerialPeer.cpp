/*
 * Stands in for the device at the far end of a serial port by means of a pseudo-terminal: the test
 * holds the master, and a link named "com" plus the number leads to the slave. The links of all
 * living peers share one temporary folder, which is named in an environment variable while at
 * least one peer exists. Send and Receive work on the non-blocking master and use poll to keep to
 * a deadline. HangUp, Unplug and Replug take the line or its name away and bring them back.
 */
#include "common/SerialPeer.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/TestSupport.h"
#include "common/posix/PtyParity.h"
#include "platform/CodePage.h"

namespace vnkm::test {
namespace {

// Monotonic system time, so deadlines hold whatever clock a test has installed or however the wall
// clock is set.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One folder of port links while any peer lives, named by OvekSerialPorts for that time.
class PortFolder {
 public:
  std::string Acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first user makes the folder and sets the variable; later ones get the same path. It
    // is returned as UTF-8 for the POSIX calls that build the link.
    if (users_++ == 0) {
      folder_ = std::make_unique<TempFolder>();
      variable_ = std::make_unique<ScopedEnvironmentVar>("OvekSerialPorts", folder_->Path());
    }
    return platform::Cp1251ToUtf8(folder_->Path());
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--users_ == 0) {
      // The variable goes first, so that it does not name a folder already removed.
      variable_.reset();
      folder_.reset();
    }
  }

 private:
  std::mutex mutex_;
  int users_ = 0;
  std::unique_ptr<TempFolder> folder_;
  std::unique_ptr<ScopedEnvironmentVar> variable_;
};

PortFolder& Ports() {
  static PortFolder ports;
  return ports;
}

}  // namespace

struct SerialPeer::Impl {
  int master = -1;
  // Kept open so that the master reads no end of file while the port is closed.
  int slave = -1;
  std::string slaveName;
  std::string link;
  std::string error;
  bool folder = false;
  std::string folderPath;
  int comNumber = 0;

  bool MakeLine();

  void CloseLine() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
    // With both at -1 a second call does nothing, and Send and Receive see that there is no line.
    slave = master = -1;
  }
};

SerialPeer::SerialPeer(int comNumber) : impl_(std::make_unique<Impl>()) {
  impl_->folderPath = Ports().Acquire();
  impl_->folder = true;
  impl_->comNumber = comNumber;
  // The result is not needed here: a failure leaves its text in error and link empty, which is
  // what Ready() tests.
  impl_->MakeLine();
}

bool SerialPeer::Impl::MakeLine() {
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    error = std::string("openpty: ") + strerror(errno);
    return false;
  }
  // Raw from the start: bytes sent before the port is set up must not be echoed or changed.
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // Without O_NONBLOCK a read or write on the master could block past the deadlines of Receive and
  // Send.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  char name[256] = {0};
  if (ttyname_r(slave, name, sizeof name) != 0) {
    error = "ttyname_r failed";
    CloseLine();
    return false;
  }
  slaveName = name;
  std::string path = folderPath + "com" + std::to_string(comNumber);
  if (symlink(name, path.c_str()) != 0) {
    error = "symlink " + path + ": " + strerror(errno);
    CloseLine();
    return false;
  }
  // Set only once the link exists, so the destructor and Unplug remove just what this peer made.
  link = path;
  return true;
}

SerialPeer::~SerialPeer() {
  impl_->CloseLine();
  if (!impl_->link.empty()) unlink(impl_->link.c_str());
  if (impl_->folder) Ports().Release();
}

bool SerialPeer::Ready() const { return !impl_->link.empty() && impl_->error.empty(); }

const std::string& SerialPeer::Error() const { return impl_->error; }

bool SerialPeer::Send(const std::string& bytes) {
  if (impl_->master < 0) return false;
  size_t done = 0;
  int64_t deadline = NowMs() + 2000;
  while (done < bytes.size()) {
    ssize_t n = write(impl_->master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // EAGAIN means the terminal's buffer is full and EINTR that a signal came; both go on to wait.
    // The 2000 ms cover the whole call, not each write.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{impl_->master, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  return true;
}

std::string SerialPeer::Receive(size_t count, uint32_t timeoutMs) {
  std::string parity;
  return Receive(count, timeoutMs, parity);
}

std::string SerialPeer::Receive(size_t count, uint32_t timeoutMs, std::string& parity) {
  std::string got;
  parity.clear();
  if (impl_->master < 0) return got;
  int64_t deadline = NowMs() + timeoutMs;
  char buffer[4096];
  while (got.size() < count) {
    ssize_t n = read(impl_->master, buffer, std::min(sizeof buffer, count - got.size()));
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
      // One letter for each byte, read from the setting just after the bytes were taken: a read of
      // 3 bytes adds the same letter three times.
      parity.append(static_cast<size_t>(n), PtyParity(impl_->master));
      continue;
    }
    int64_t left = deadline - NowMs();
    // Tested after the read, so with a time-out of 0 the bytes already waiting are still
    // collected.
    if (left <= 0) break;
    pollfd p{impl_->master, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  return got;
}

// The link stays, so the port's name is still there although its line is gone; Unplug removes
// both.
void SerialPeer::HangUp() { impl_->CloseLine(); }

// The name goes first: a pseudo-terminal's number is soon another's, and the name must not
// lead there.
void SerialPeer::Unplug() {
  if (!impl_->link.empty()) unlink(impl_->link.c_str());
  impl_->link.clear();
  impl_->CloseLine();
}

bool SerialPeer::Replug() {
  Unplug();
  // Ready() needs an empty error, so an old message would make a good new line look failed.
  impl_->error.clear();
  return impl_->MakeLine();
}

namespace {

constexpr uid_t kNobody = 65534;

// The calling thread's capabilities, as capget/capset see them.
struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};

  bool Get() { return syscall(SYS_capget, &header, data) == 0; }
  bool Set() { return syscall(SYS_capset, &header, data) == 0; }
};

}  // namespace

// Gives the slave the permissions in mode, runs fn as a user whom they bind, then puts everything
// back. The result tells whether fn ran.
bool SerialPeer::AsUnprivilegedUser(unsigned mode, const std::function<void()>& fn) {
  const char* name = impl_->slaveName.c_str();
  struct stat before {};
  if (impl_->slaveName.empty() || stat(name, &before) != 0 || chmod(name, mode) != 0) return false;
  bool root = geteuid() == 0;
  Capabilities saved;
  bool changed = root && saved.Get();
  bool lowered = !root;
  if (changed) {
    // Per thread: another identity for file access drops root's way past the permissions.
    setfsgid(kNobody);
    setfsuid(kNobody);
    Capabilities now;
    // setfsuid returns the previous identity and reports no error, so a second call with the same
    // value shows whether the first took effect.
    if (static_cast<uid_t>(setfsuid(kNobody)) == kNobody && now.Get()) {
      // CAP_SYS_ADMIN lets a thread open a terminal that is marked exclusive. It leaves only the
      // effective set; the permitted set keeps it, which lets saved.Set() raise it again.
      now.data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
      lowered = now.Set();
    }
  }
  if (lowered) fn();
  if (changed) {
    setfsuid(0);
    setfsgid(0);
    saved.Set();
  }
  // The mask drops the file type bits: 020620 of a character device becomes 0620.
  chmod(name, before.st_mode & 07777);
  return lowered;
}

}  // namespace vnkm::test
