#pragma once
// The frame every scale emulator stands on: a link, a thread that serves one request after
// another, a transcript of every byte both ways, and faults injected into the replies.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulators/EmuLink.h"

namespace vnkm::emu {

// Every byte that crossed the link, in order, in runs of one direction.
class Transcript {
 public:
  struct Entry {
    bool fromDriver;
    std::string bytes;
    std::string parity;  // the driver's bytes: one letter of common/LineParity.h a byte
  };
  // parity: the driver's framing of its bytes, when the line shows it.
  void Add(bool fromDriver, const std::string& bytes, const std::string& parity = {});
  std::vector<Entry> Entries() const;
  // All the bytes of one direction, concatenated.
  std::string FromDriver() const;
  std::string ToDriver() const;
  // The parity letters of FromDriver(), one a byte.
  std::string FromDriverParity() const;
  // One line per entry: "> A5" from the driver, "< 77" to it.
  std::string Text() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

enum class FaultKind {
  Silence,   // the reply is not sent
  Garbage,   // the reply's bytes are replaced by others of the same count
  Wrong,     // the reply's last byte is changed: a wrong echo, check or closing byte
  Short,     // the reply's last byte is left out
  Gap,       // the reply stops half-way for GapMs, then goes on
  HangUp,    // the line goes away instead of the reply
  Value,     // the reply is replaced by the given bytes
};

// One fault: at reply point Point ("handshake", "ack", "echo", "record", "close", ...), of the
// request whose name is Request ("write", "read", ...; "any" for all), once.
struct Fault {
  std::string request = "any";
  std::string point;
  FaultKind kind = FaultKind::Silence;
  std::string bytes;  // Value's
};

// A fault script: one fault a line, "[request.]point kind [hex bytes]", '#' starts a comment.
// Examples: "handshake silence", "write.ack value 00", "read.record short", "close hangup".
// A line that cannot be read is reported in error and the script is refused.
bool ParseFaults(const std::string& script, std::vector<Fault>& faults, std::string& error);

class Emulator {
 public:
  explicit Emulator(std::unique_ptr<Link> link);
  virtual ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  bool Ready() const { return link_->Ready(); }
  std::string Error() const { return link_->Error(); }
  std::string Address() const { return link_->Address(); }

  void Start();
  // Ends the serving thread (at most one request wait later). Every emulator's own destructor
  // calls it: by the time this class's runs, the thread could be in a ServeOne that is gone.
  void Stop();

  void AddFault(const Fault& fault);
  void AddFaults(const std::vector<Fault>& faults);
  // Faults not yet used.
  size_t PendingFaults() const;
  // Requests served to their end.
  int Completed() const { return completed_; }
  // Connections the line has taken (TCP).
  int Connections() const { return link_->Connections(); }

  // At a point of a request ("any" for all): the first keep bytes of the reply there go out, then
  // the line is hung up and the request abandoned, and the scale goes on serving (on TCP, the
  // next connection). Once. At a point where the scale reads, nothing goes out.
  void DropAt(const std::string& request, const std::string& point, size_t keep = 0);

  Transcript& Log() { return transcript_; }

  // How long a request waits for the driver's next part; a gap lasts GapMs.
  uint32_t PartWaitMs = 300;
  uint32_t GapMs = 200;

 protected:
  // Serves one request, or returns after waiting IdleWaitMs for one to start.
  virtual void ServeOne() = 0;

  // Exactly count bytes within waitMs, else false (the request is abandoned).
  bool Expect(size_t count, std::string& bytes, uint32_t waitMs);
  bool Expect(size_t count, std::string& bytes) { return Expect(count, bytes, PartWaitMs); }
  // Up to count bytes, whatever has come once the first is there within waitMs; false for none.
  bool ExpectSome(size_t count, std::string& bytes, uint32_t waitMs);
  // The same, with the framing of each byte (Link::ReceiveFramed).
  bool ExpectFramed(size_t count, std::string& bytes, std::string& parity, uint32_t waitMs);
  // The reply at a point of a request, after the faults that apply; false when the line is gone
  // or the reply was withheld, so the request stops there.
  bool Reply(const std::string& request, const std::string& point, std::string bytes);
  void RequestDone() { ++completed_; }
  // Carries out the drop armed for this point, sending the part of bytes it keeps: true when it
  // did, and the request is over. Reply checks it first.
  bool DropHere(const std::string& request, const std::string& point, const std::string& bytes = {});
  bool Stopping() const { return stop_; }
  // Bytes past the fault points (the part of a reply that goes out before a drop), in the transcript.
  bool SendRaw(const std::string& bytes);
  // The line goes away and the scale stops serving, as after a HangUp fault.
  void HangUpLine();
  // Bytes to the driver from another sender (Link::SendForeign); not in the transcript, which
  // holds the scale's own bytes.
  bool SendForeign(const std::string& bytes) { return link_->SendForeign(bytes); }

  static constexpr uint32_t IdleWaitMs = 50;
  mutable std::mutex stateMutex_;  // the scale's state, shared with the test thread

 private:
  void Run();

  std::unique_ptr<Link> link_;
  Transcript transcript_;
  mutable std::mutex faultMutex_;
  std::deque<Fault> faults_;
  struct Drop {
    std::string request, point;
    size_t keep;
  };
  std::deque<Drop> drops_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hungUp_{false};
  std::atomic<int> completed_{0};
};

// Bytes as text: "A5 77".
std::string Hex(const std::string& bytes);

}  // namespace vnkm::emu
