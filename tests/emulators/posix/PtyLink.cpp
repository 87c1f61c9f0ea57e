/*
 * Gives an emulator a serial line made of a pseudo-terminal: the emulator works the master, and a
 * driver opens the slave through a symlink at a path chosen by the caller. The constructor stops
 * at the first failure and leaves its text for Error, which makes Ready false. Receiving and
 * sending poll a non-blocking master against a deadline, and a hang-up closes both ends.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/posix/PtyParity.h"
#include "emulators/EmuLink.h"

namespace vnkm::emu {
namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class PtyLink : public Link {
 public:
  explicit PtyLink(const std::string& linkPath) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      error_ = std::string("openpty: ") + strerror(errno);
      return;
    }
    termios t{};
    tcgetattr(slave_, &t);
    // Raw mode keeps the terminal layer from echoing bytes or changing them, such as turning a CR
    // into a newline, which would spoil binary frames.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    char name[256] = {0};
    if (ttyname_r(slave_, name, sizeof name) != 0) {
      error_ = "ttyname_r failed";
      return;
    }
    slaveName_ = name;
    unlink(linkPath.c_str());  // a link left by an emulator that was killed
    if (symlink(name, linkPath.c_str()) != 0) {
      error_ = "symlink " + linkPath + ": " + strerror(errno);
      return;
    }
    // Set only once the symlink exists, so the destructor removes nothing when the setup failed.
    link_ = linkPath;
  }

  ~PtyLink() override {
    Close();
    if (!link_.empty()) unlink(link_.c_str());
  }

  bool Ready() const override { return error_.empty() && master_ >= 0; }
  std::string Error() const override { return error_; }
  std::string Address() const override { return link_ + " -> " + slaveName_; }

  std::string Receive(size_t count, uint32_t timeoutMs) override {
    std::string parity;
    return ReceiveFramed(count, timeoutMs, parity);
  }

  // May return fewer than count bytes when time runs out. parity gets one letter for each byte
  // returned, so the two strings stay the same length.
  std::string ReceiveFramed(size_t count, uint32_t timeoutMs, std::string& parity) override {
    std::string got;
    parity.clear();
    int64_t deadline = NowMs() + timeoutMs;
    char buffer[4096];
    while (master_ >= 0 && got.size() < count) {
      // Asks for no more than is still missing, so bytes of a later part stay in the terminal for
      // the next call. Reading before the deadline test means that waiting bytes are taken even
      // with a timeout of 0.
      ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
        parity.append(static_cast<size_t>(n), test::PtyParity(master_));
        continue;
      }
      int64_t left = deadline - NowMs();
      if (left <= 0) break;
      pollfd p{master_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
      // With the slave closed by the driver, the master reads end of file; wait it out.
      if (p.revents & POLLHUP) usleep(static_cast<useconds_t>(std::min<int64_t>(left, 10) * 1000));
    }
    return got;
  }

  bool Send(const std::string& bytes) override {
    size_t done = 0;
    int64_t deadline = NowMs() + 2000;
    while (master_ >= 0 && done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      // EAGAIN means the terminal's buffer is full, so the loop waits for room. A false result can
      // follow a partial send.
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (NowMs() > deadline) return false;
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 10);
    }
    return done == bytes.size();
  }

  void HangUp() override { Close(); }

 private:
  void Close() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    // The -1 values make a second Close harmless and end the loops above.
    slave_ = master_ = -1;
  }

  int master_ = -1;
  int slave_ = -1;  // kept open: the master reads no end of file while the driver's port is closed
  std::string link_;
  std::string slaveName_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Link> MakePtyLink(const std::string& linkPath) { return std::make_unique<PtyLink>(linkPath); }

}  // namespace vnkm::emu
