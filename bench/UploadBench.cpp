// How fast goods reach a scale through the module, next to what the line allows: a host loads the
// module by path and writes records one by one, as a shop's price upload does, to an emulated
// scale in this process.
//
//   vnkm_upload_bench [--count N] [--baud B] [--module PATH] [--only tcp16|pty15|pty16|ptymassak|digi|tiger1|tiger2|bizerba|tcpacom|ptyacom|shtrih1|shtrih2|udpshtrih2|dibal|aclas|ishida|cl5000j|tcpcl5000j|cl5000|tcpcl5000|vpm|tcpvpm]
//
// Per case it prints records per second, the time per record and its ratio to the floor:
//   - over a paced pty: every byte that crossed the line, both ways, at 10 bits a byte (8N1; 11 for
//     МАССА-К, whose parity bit tells an address from data), plus the waits the protocol mandates
//     (none in any of these protocols' writes). The pty's own delay for a
//     byte, half a one-byte round trip measured here, is counted inside the byte's time on the
//     line, as a wire's is, not on top of it;
//   - over loopback TCP: the round trips the dialogue needs (each turn of the line from the scale
//     back to the driver, counted in the scale's transcript) times the loopback round trip of one
//     byte, measured here on a TCP_NODELAY connection.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include "common/TestSupport.h"
#include "emulators/acom/AcomEmulator.h"
#include "emulators/caslp15/CasLp15Emulator.h"
#include "emulators/caslp16/CasLp16Emulator.h"
#include "emulators/cl5000/Cl5000Emulator.h"
#include "emulators/massak/MassaKEmulator.h"
#include "emulators/bizerba/BizerbaEmulator.h"
#include "emulators/digi/DigiEmulator.h"
#include "emulators/cl5000j/Cl5000jEmulator.h"
#include "emulators/ishida/IshidaEmulator.h"
#include "emulators/tiger/TigerEmulator.h"
#include "emulators/vpm/VpmEmulator.h"
#include "emulators/shtrih/Shtrih1Emulator.h"
#include "emulators/shtrih/Shtrih2Emulator.h"
#include "host/ScaleHost.h"
#include "platform/File.h"
#include "platform/Socket.h"
#include "vendor/StandInRecord.h"
#include "vendor/aclas/AclasStandIn.h"
#include "vendor/dibal/DibalStandIn.h"

namespace {

using namespace vnkm;
using Clock = std::chrono::steady_clock;

struct Options {
  int count = 1000;
  uint32_t baud = 38400;
  std::string module = VNKM_MODULE_PATH;
  std::string only;
};

// The automation object's BaudRate codes for the rates a scale line runs at.
int BaudCode(uint32_t baud) {
  static const std::pair<uint32_t, int> codes[] = {{1200, 3},   {2400, 4},   {4800, 5},   {9600, 7},
                                                   {19200, 10}, {38400, 12}, {57600, 14}, {115200, 18}};
  for (auto [rate, code] : codes)
    if (rate == baud) return code;
  return -1;
}

host::Goods Record(int i) {
  host::Goods g;
  g.PLU = i;
  g.ItemCode = 100000 + i;
  g.Name1 = "Товар номер " + std::to_string(i);
  g.Name2 = "весовой";
  g.Price = 10 + i / 100.0;
  g.Tare = 0.01;
  g.ShelfLife = 30;
  g.GroupCode = i % 50;
  g.MessageNumber = i % 10;
  return g;
}

double Median(std::vector<double>& values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The median time of a one-byte exchange over loopback TCP with TCP_NODELAY on both ends.
double LoopbackRoundTripUs() {
  platform::TcpListener listener;
  if (!listener.Listen("127.0.0.1", 0, 1)) return 0;
  platform::TcpSocket client, server;
  std::thread accept([&] { listener.Accept(server, 2000); });
  bool connected = client.Connect("127.0.0.1", listener.Port(), 2000);
  accept.join();
  if (!connected || !server.IsOpen()) return 0;
  constexpr int kRounds = 2000;
  std::thread echo([&] {
    char c;
    for (int i = 0; i < kRounds; ++i) {
      if (server.WaitForData(2000) <= 0 || server.Read(&c, 1) != 1 || server.Write(&c, 1) != 1) return;
    }
  });
  std::vector<double> us;
  char c = 1;
  for (int i = 0; i < kRounds; ++i) {
    auto t = Clock::now();
    if (client.Write(&c, 1) != 1 || client.WaitForData(2000) <= 0 || client.Read(&c, 1) != 1) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  echo.join();
  return Median(us);
}

// Half the median time of a one-byte exchange over a raw pty pair: how long the pty itself keeps
// a byte, wake-up of the reader included.
double PtyTransitUs() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  auto exchange = [](int fd, char& c, bool first) {
    pollfd p{fd, POLLIN, 0};
    if (first) return write(fd, &c, 1) == 1 && poll(&p, 1, 2000) == 1 && read(fd, &c, 1) == 1;
    return poll(&p, 1, 2000) == 1 && read(fd, &c, 1) == 1 && write(fd, &c, 1) == 1;
  };
  constexpr int kRounds = 2000;
  std::thread echo([&] {
    char c;
    for (int i = 0; i < kRounds; ++i)
      if (!exchange(master, c, false)) return;
  });
  std::vector<double> us;
  char c = 1;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    if (!exchange(slave, c, true)) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // An echo still waiting gives up within its poll once the pair is gone.
  close(slave);
  echo.join();
  close(master);
  return Median(us) / 2;
}

struct Result {
  std::string name;
  int records = 0;
  double seconds = 0;
  double floorPerRecordUs = 0;
  std::string floorHow;
  std::string failure;
};

void Print(const Result& r) {
  if (!r.failure.empty()) {
    std::printf("%-34s FAILED: %s\n", r.name.c_str(), r.failure.c_str());
    return;
  }
  double perRecordUs = r.seconds * 1e6 / r.records;
  std::printf("%-34s %8.0f records/s  %9.1f us/record  floor %8.1f us (%s)  ratio %.3f\n", r.name.c_str(),
              r.records / r.seconds, perRecordUs, r.floorPerRecordUs, r.floorHow.c_str(),
              perRecordUs / r.floorPerRecordUs);
}

// Uploads count records through a fresh object; the object is set up by setUp.
Result Upload(const std::string& name, const Options& options, emu::Emulator& scale,
              const std::function<host::Outcome(host::ScaleHost&)>& setUp,
              const std::function<bool(int)>& landed) {
  Result r;
  r.name = name;
  r.records = options.count;
  host::ScaleHost host;
  if (!host.Open(options.module)) {
    r.failure = host.Error();
    return r;
  }
  host::Outcome o = setUp(host);
  if (!o.Ok()) {
    r.failure = "switching on: " + o.Text();
    return r;
  }
  std::vector<host::Goods> records;
  for (int i = 1; i <= options.count; ++i) records.push_back(Record(i));
  scale.Log().Clear();
  auto start = Clock::now();
  for (const auto& g : records) {
    o = host.WriteGoods(g);
    if (!o.Ok()) {
      r.failure = "PLU " + std::to_string(g.PLU) + ": " + o.Text();
      return r;
    }
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int i : {1, options.count / 2, options.count}) {
    if (i >= 1 && !landed(i)) r.failure = "PLU " + std::to_string(i) + " did not land in the scale";
  }
  return r;
}

// Bytes both ways and the scale's turns of the line, per record, from the transcript.
void Traffic(emu::Emulator& scale, int records, double& bytes, double& turns) {
  size_t total = 0, toDriver = 0;
  for (const auto& e : scale.Log().Entries()) {
    total += e.bytes.size();
    if (!e.fromDriver) ++toDriver;
  }
  bytes = static_cast<double>(total) / records;
  turns = static_cast<double>(toDriver) / records;
}

host::Outcome SwitchOnSerial(host::ScaleHost& host, int32_t model, int com, uint32_t baud) {
  IVN8& obj = host.Object();
  host::Outcome o = host.Check(obj.put_Model(model));
  if (o.Ok()) o = host.Check(obj.put_PortNumber(1000 + com));
  if (o.Ok()) o = host.Check(obj.put_BaudRate(BaudCode(baud)));
  if (o.Ok()) o = host.Check(obj.put_DeviceEnabled(VARIANT_TRUE));
  return o;
}

// A network model switched on at an address, as a host does it.
host::Outcome SwitchOnNetwork(host::ScaleHost& host, int32_t model, const std::string& address) {
  IVN8& obj = host.Object();
  host::Outcome o = host.Check(obj.put_Model(model));
  if (o.Ok()) o = host.Check(obj.put_PortNumber(99));
  const std::u16string wide(address.begin(), address.end());
  BSTR a = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
  if (o.Ok()) o = host.Check(obj.put_ScaleAddress(a));
  SysFreeString(a);
  if (o.Ok()) o = host.Check(obj.put_DeviceEnabled(VARIANT_TRUE));
  return o;
}

Result SerialCase(const std::string& name, const Options& options, std::unique_ptr<emu::Emulator> scale,
                  int32_t model, int com, const std::function<bool(int)>& landed) {
  Result r;
  if (!scale->Ready()) {
    r.name = name;
    r.failure = scale->Error();
    return r;
  }
  scale->Start();
  r = Upload(name, options, *scale,
             [&](host::ScaleHost& h) { return SwitchOnSerial(h, model, com, options.baud); }, landed);
  if (!r.failure.empty()) return r;
  double bytes = 0, turns = 0;
  Traffic(*scale, r.records, bytes, turns);
  r.floorPerRecordUs = bytes * 10 * 1e6 / options.baud;
  char how[96];
  std::snprintf(how, sizeof how, "%.0f bytes at %u bit/s", bytes, options.baud);
  r.floorHow = how;
  return r;
}

// DIGI SM over loopback TCP, the records in one batch between BeginAdd and EndAdd: the scale on
// the port its driver derives from 127.0.0.1, each record acknowledged on the batch's connection.
Result DigiCase(const Options& options) {
  Result r;
  r.name = "DIGI SM, loopback TCP, one batch";
  r.records = options.count;
  const double rttUs = LoopbackRoundTripUs();
  emu::DigiEmulator scale(emu::DigiEmulator::Listen());
  if (!scale.Ready()) {
    r.failure = scale.Error();
    return r;
  }
  scale.Start();
  host::ScaleHost host;
  if (!host.Open(options.module)) {
    r.failure = host.Error();
    return r;
  }
  IVN8& obj = host.Object();
  host::Outcome o = SwitchOnNetwork(host, 5, "127.0.0.1:1");
  if (!o.Ok()) {
    r.failure = "switching on: " + o.Text();
    return r;
  }
  std::vector<host::Goods> records;
  for (int i = 1; i <= options.count; ++i) {
    records.push_back(Record(i));
    records.back().ItemCode = i % 100000;  // five digits on this scale
  }
  scale.Log().Clear();
  auto start = Clock::now();
  o = host.Check(obj.BeginAdd());
  for (size_t i = 0; o.Ok() && i < records.size(); ++i) {
    o = host.WriteGoods(records[i]);
    if (!o.Ok()) o.description = "PLU " + std::to_string(records[i].PLU) + ": " + o.description;
  }
  if (o.Ok()) o = host.Check(obj.EndAdd());
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!o.Ok()) {
    r.failure = o.Text();
    return r;
  }
  for (int i : {1, options.count / 2, options.count}) {
    if (i >= 1 && !scale.Plu(static_cast<uint32_t>(i))) r.failure = "PLU " + std::to_string(i) + " did not land in the scale";
  }
  if (scale.Connections() != 1) r.failure = std::to_string(scale.Connections()) + " connections for one batch";
  double bytes = 0, turns = 0;
  Traffic(scale, r.records, bytes, turns);
  r.floorPerRecordUs = turns * rttUs;
  char how[96];
  std::snprintf(how, sizeof how, "%.0f round trip of %.1f us, 1 connection", turns, rttUs);
  r.floorHow = how;
  return r;
}

// BIZERBA BC II over loopback TCP, the records in one batch: each record a tagged request and
// its reply on the batch's connection; then the whole memory fetched back in one report.
Result BizerbaCase(const Options& options) {
  Result r;
  r.name = "BIZERBA BC II, loopback TCP, one batch";
  r.records = options.count;
  const double rttUs = LoopbackRoundTripUs();
  emu::BizerbaEmulator scale(emu::MakeTcpLink(0));
  if (!scale.Ready()) {
    r.failure = scale.Error();
    return r;
  }
  scale.Start();
  host::ScaleHost host;
  if (!host.Open(options.module)) {
    r.failure = host.Error();
    return r;
  }
  IVN8& obj = host.Object();
  host::Outcome o = SwitchOnNetwork(host, 19, scale.Address());
  if (!o.Ok()) {
    r.failure = "switching on: " + o.Text();
    return r;
  }
  std::vector<host::Goods> records;
  for (int i = 1; i <= options.count; ++i) {
    records.push_back(Record(i));
    records.back().ItemCode = i % 100000;  // five digits: the code goes with the record
  }
  scale.Log().Clear();
  auto start = Clock::now();
  o = host.Check(obj.BeginAdd());
  for (size_t i = 0; o.Ok() && i < records.size(); ++i) {
    o = host.WriteGoods(records[i]);
    if (!o.Ok()) o.description = "PLU " + std::to_string(records[i].PLU) + ": " + o.description;
  }
  if (o.Ok()) o = host.Check(obj.EndAdd());
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!o.Ok()) {
    r.failure = o.Text();
    return r;
  }
  if (scale.PluCount() != static_cast<size_t>(options.count)) {
    r.failure = std::to_string(scale.PluCount()) + " records landed";
  }
  if (scale.Connections() != 1) r.failure = std::to_string(scale.Connections()) + " connections for one batch";
  double bytes = 0, turns = 0;
  Traffic(scale, r.records, bytes, turns);
  // The read-back: every record in one fetch.
  o = host.Check(obj.BeginReport());
  for (int i : {1, options.count / 2, options.count}) {
    host::Goods got;
    if (o.Ok() && i >= 1) o = host.ReadGoods(i, got);
    if (o.Ok() && i >= 1 && got.Name1 != records[static_cast<size_t>(i - 1)].Name1) {
      r.failure = "PLU " + std::to_string(i) + " read back otherwise";
    }
  }
  if (o.Ok()) o = host.Check(obj.EndReport());
  if (!o.Ok()) r.failure = "report: " + o.Text();
  r.floorPerRecordUs = turns * rttUs;
  char how[96];
  std::snprintf(how, sizeof how, "%.0f round trip of %.1f us, 1 connection", turns, rttUs);
  r.floorHow = how;
  return r;
}

// ACOM NETS: its line is fixed at 115200 bit/s, 8 data bits, even parity (11 bits a byte); a
// record's write mandates no pause. Over loopback the scale's port is named through the variable
// the driver takes in place of its fixed 5000.
constexpr uint32_t kAcomBaud = 115200;
constexpr uint32_t kAcomBitsPerByte = 11;

Result AcomTcpCase(const Options& options) {
  Result r;
  r.name = "ACOM NETS, loopback TCP";
  double rttUs = LoopbackRoundTripUs();
  auto scale = std::make_unique<emu::AcomEmulator>(emu::MakeTcpLink(0), emu::AcomEmulator::Wire::Ethernet);
  if (!scale->Ready()) {
    r.failure = scale->Error();
    return r;
  }
  scale->Start();
  std::string address = scale->Address();
  test::ScopedEnvironmentVar port("OvekAcomNetsPort", address.substr(address.find(':') + 1));
  r = Upload(r.name, options, *scale,
             [&](host::ScaleHost& h) { return SwitchOnNetwork(h, 6, "127.0.0.1:5000"); },
             [&](int plu) { return scale->Plu(plu).has_value(); });
  if (r.failure.empty()) {
    double bytes = 0, turns = 0;
    Traffic(*scale, r.records, bytes, turns);
    r.floorPerRecordUs = turns * rttUs;
    char how[96];
    std::snprintf(how, sizeof how, "%.0f round trips of %.1f us, no mandated pause", turns, rttUs);
    r.floorHow = how;
  }
  return r;
}

Result AcomSerialCase(const Options& options, std::chrono::microseconds transit) {
  Result r;
  r.name = "ACOM NETS, pty at " + std::to_string(kAcomBaud) + " 8E1";
  auto scale = std::make_unique<emu::AcomEmulator>(
      emu::MakePacedLink(emu::MakeSerialPeerLink(252), kAcomBaud, transit, kAcomBitsPerByte),
      emu::AcomEmulator::Wire::Serial);
  if (!scale->Ready()) {
    r.failure = scale->Error();
    return r;
  }
  scale->Start();
  r = Upload(r.name, options, *scale, [&](host::ScaleHost& h) { return SwitchOnSerial(h, 7, 252, kAcomBaud); },
             [&](int plu) { return scale->Plu(plu).has_value(); });
  if (!r.failure.empty()) return r;
  if (!scale->Complaints().empty()) r.failure = "the scale found fault: " + scale->Complaints().front();
  double bytes = 0, turns = 0;
  Traffic(*scale, r.records, bytes, turns);
  r.floorPerRecordUs = bytes * kAcomBitsPerByte * 1e6 / kAcomBaud;
  char how[96];
  std::snprintf(how, sizeof how, "%.0f bytes at %u bit/s, 11 bits, no mandated pause", bytes, kAcomBaud);
  r.floorHow = how;
  return r;
}

// ISHIDA BC-4000 on its port over loopback TCP: every record alone (a connection, its frame, its
// result and the pause of 50 ms after it), then the same records in batches of a hundred (a
// connection a batch, the pauses of 50 ms after the frame and after its result).
std::vector<Result> IshidaCases(const Options& options) {
  std::vector<Result> results;
  const double rttUs = LoopbackRoundTripUs();
  for (bool batch : {false, true}) {
    Result r;
    r.name = batch ? "ISHIDA BC-4000, loopback TCP, batches" : "ISHIDA BC-4000, loopback TCP, singly";
    r.records = options.count;
    emu::IshidaEmulator scale(emu::IshidaEmulator::Listen());
    if (!scale.Ready()) {
      r.failure = scale.Error();
      results.push_back(r);
      continue;
    }
    scale.Start();
    host::ScaleHost host;
    if (!host.Open(options.module)) {
      r.failure = host.Error();
      results.push_back(r);
      continue;
    }
    IVN8& obj = host.Object();
    host::Outcome o = SwitchOnNetwork(host, 14, "127.0.0.1:7061");
    auto start = Clock::now();
    if (o.Ok() && batch) o = host.Check(obj.BeginAdd());
    for (int i = 1; o.Ok() && i <= options.count; ++i) {
      o = host.WriteGoods(Record(i));
      if (!o.Ok()) o.description = "PLU " + std::to_string(i) + ": " + o.description;
    }
    if (o.Ok() && batch) o = host.Check(obj.EndAdd());
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!o.Ok()) {
      r.failure = o.Text();
    } else if (scale.PluCount() != static_cast<size_t>(options.count)) {
      r.failure = std::to_string(scale.PluCount()) + " records landed";
    }
    // A connection and a frame with its result each take a round trip.
    const double frames = batch ? (options.count + 99) / 100 : options.count;
    const double pauseUs = batch ? 100000 : 50000;
    r.floorPerRecordUs = frames * (2 * rttUs + pauseUs) / options.count;
    char how[128];
    std::snprintf(how, sizeof how, "%.0f frame(s) of 2 round trips of %.1f us and %.0f ms of pauses", frames, rttUs,
                  pauseUs / 1000);
    r.floorHow = how;
    results.push_back(r);
  }
  return results;
}

// CAS CL5000J: each record a connection of its own over loopback TCP (the connection's handshake
// and one exchange), and over the serial line at the model's own 9600 bit/s whatever --baud says.
constexpr uint32_t kCl5000jBaud = 9600;
constexpr int kCl5000jCom = 39;

Result Cl5000jTcpCase(const Options& options) {
  Result r;
  r.name = "CAS CL5000J, loopback TCP";
  double rttUs = LoopbackRoundTripUs();
  emu::Cl5000jEmulator scale(emu::MakeTcpLink(0), emu::Cl5000jEmulator::Wire::Ethernet);
  if (!scale.Ready()) {
    r.failure = scale.Error();
    return r;
  }
  scale.Start();
  const std::string address = scale.Address();
  const int connectionsBefore = scale.Connections();
  r = Upload(r.name, options, scale, [&](host::ScaleHost& h) { return SwitchOnNetwork(h, 17, address); },
             [&](int plu) { return scale.Plu(static_cast<uint32_t>(plu)).has_value(); });
  if (!r.failure.empty()) return r;
  if (!scale.Complaints().empty()) r.failure = "the scale found fault: " + scale.Complaints().front();
  double bytes = 0, turns = 0;
  Traffic(scale, r.records, bytes, turns);
  // Each connection costs its handshake's round trip before the record can go.
  const double connects = static_cast<double>(scale.Connections() - connectionsBefore - 1) / r.records;
  r.floorPerRecordUs = (turns + connects) * rttUs;
  char how[128];
  std::snprintf(how, sizeof how, "%.0f connection + %.0f round trip of %.1f us", connects, turns, rttUs);
  r.floorHow = how;
  return r;
}

Result Cl5000jSerialCase(const Options& options, std::chrono::microseconds transit) {
  Result r;
  r.name = "CAS CL5000J, pty at " + std::to_string(kCl5000jBaud);
  auto scale = std::make_unique<emu::Cl5000jEmulator>(
      emu::MakePacedLink(emu::MakeSerialPeerLink(kCl5000jCom), kCl5000jBaud, transit),
      emu::Cl5000jEmulator::Wire::Serial);
  if (!scale->Ready()) {
    r.failure = scale->Error();
    return r;
  }
  scale->Start();
  r = Upload(r.name, options, *scale,
             [&](host::ScaleHost& h) { return SwitchOnSerial(h, 18, kCl5000jCom, kCl5000jBaud); },
             [&](int plu) { return scale->Plu(static_cast<uint32_t>(plu)).has_value(); });
  if (!r.failure.empty()) return r;
  if (!scale->Complaints().empty()) r.failure = "the scale found fault: " + scale->Complaints().front();
  double bytes = 0, turns = 0;
  Traffic(*scale, r.records, bytes, turns);
  r.floorPerRecordUs = bytes * 10 * 1e6 / kCl5000jBaud;
  char how[96];
  std::snprintf(how, sizeof how, "%.0f bytes at %u bit/s, no mandated pause", bytes, kCl5000jBaud);
  r.floorHow = how;
  return r;
}

// CAS CL5000: a connection a record over loopback TCP (the connect's round trip and the
// exchange's), and over the paced pty the bytes of each exchange plus the line's 50 ms of quiet
// that ends each reply.
constexpr double kCl5000QuietUs = 50000;

Result Cl5000TcpCase(const Options& options) {
  Result r;
  r.name = "CAS CL5000, loopback TCP";
  double rttUs = LoopbackRoundTripUs();
  auto scale = std::make_unique<emu::Cl5000Emulator>(emu::MakeTcpLink(0));
  if (!scale->Ready()) {
    r.failure = scale->Error();
    return r;
  }
  scale->Start();
  const std::string address = scale->Address();
  const int before = scale->Connections();
  r = Upload(r.name, options, *scale, [&](host::ScaleHost& h) { return SwitchOnNetwork(h, 12, address); },
             [&](int plu) { return scale->Record(static_cast<uint32_t>(plu)).has_value(); });
  if (r.failure.empty()) {
    double bytes = 0, turns = 0;
    Traffic(*scale, r.records, bytes, turns);
    const double connects = static_cast<double>(scale->Connections() - before) / r.records;
    r.floorPerRecordUs = (turns + connects) * rttUs;
    char how[128];
    std::snprintf(how, sizeof how, "%.0f connect and %.0f exchange round trips of %.1f us", connects, turns, rttUs);
    r.floorHow = how;
  }
  return r;
}

Result Cl5000SerialCase(const Options& options, std::chrono::microseconds transit) {
  // Wine knows no port above COM256: the family's bench line is COM174.
  constexpr int kCom = 174;
  Result r;
  r.name = "CAS CL5000, pty at " + std::to_string(options.baud);
  auto scale = std::make_unique<emu::Cl5000Emulator>(
      emu::MakePacedLink(emu::MakeSerialPeerLink(kCom), options.baud, transit));
  if (!scale->Ready()) {
    r.failure = scale->Error();
    return r;
  }
  scale->Start();
  r = Upload(r.name, options, *scale, [&](host::ScaleHost& h) { return SwitchOnSerial(h, 13, kCom, options.baud); },
             [&](int plu) { return scale->Record(static_cast<uint32_t>(plu)).has_value(); });
  if (!r.failure.empty()) return r;
  double bytes = 0, turns = 0;
  Traffic(*scale, r.records, bytes, turns);
  r.floorPerRecordUs = bytes * 10 * 1e6 / options.baud + turns * kCl5000QuietUs;
  char how[128];
  std::snprintf(how, sizeof how, "%.0f bytes at %u bit/s and %.0f quiet of 50 ms", bytes, options.baud, turns);
  r.floorHow = how;
  return r;
}

// МАССА-К ВПМ on a paced pty at 57600 bit/s: the records one by one, then the same records again
// as one goods file between BeginAdd and EndAdd. Neither way mandates a pause.
constexpr uint32_t kVpmBaud = 57600;
constexpr int kVpmCom = 34;

void VpmFloor(emu::Emulator& scale, Result& r, const char* what) {
  double bytes = 0, turns = 0;
  Traffic(scale, r.records, bytes, turns);
  r.floorPerRecordUs = bytes * 10 * 1e6 / kVpmBaud;
  char how[96];
  std::snprintf(how, sizeof how, "%.0f bytes at %u bit/s%s", bytes, kVpmBaud, what);
  r.floorHow = how;
}

std::vector<Result> VpmSerialCases(const Options& options) {
  std::vector<Result> results;
  const auto transit = std::chrono::microseconds(static_cast<int64_t>(PtyTransitUs()));
  auto scale = std::make_unique<emu::VpmEmulator>(
      emu::MakePacedLink(emu::MakeSerialPeerLink(kVpmCom), kVpmBaud, transit));
  Result r;
  r.name = "МАССА-К ВПМ, pty at " + std::to_string(kVpmBaud);
  if (!scale->Ready()) {
    r.failure = scale->Error();
    return {r};
  }
  scale->Start();
  auto landed = [&](int plu) { return scale->Record(static_cast<uint32_t>(plu)).has_value(); };
  r = Upload(r.name, options, *scale, [&](host::ScaleHost& h) { return SwitchOnSerial(h, 15, kVpmCom, kVpmBaud); },
             landed);
  if (r.failure.empty() && !scale->Complaints().empty()) r.failure = "the scale found fault: " + scale->Complaints().front();
  if (r.failure.empty()) VpmFloor(*scale, r, ", no mandated pause");
  results.push_back(r);

  Result f;
  f.name = "МАССА-К ВПМ goods file, pty at " + std::to_string(kVpmBaud);
  f.records = options.count;
  scale->ClearGoods();
  host::ScaleHost host;
  if (!host.Open(options.module)) {
    f.failure = host.Error();
    results.push_back(f);
    return results;
  }
  host::Outcome o = SwitchOnSerial(host, 15, kVpmCom, kVpmBaud);
  if (o.Ok()) o = host.Check(host.Object().put_ClearScale(VARIANT_TRUE));
  if (o.Ok()) o = host.Check(host.Object().BeginAdd());
  for (int i = 1; o.Ok() && i <= options.count; ++i) o = host.WriteGoods(Record(i));
  scale->Log().Clear();
  const auto start = Clock::now();
  if (o.Ok()) o = host.Check(host.Object().EndAdd());
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!o.Ok()) f.failure = o.Text();
  if (f.failure.empty() && (!landed(1) || !landed(options.count))) f.failure = "the goods file did not land in the scale";
  if (f.failure.empty() && !scale->Complaints().empty()) f.failure = "the scale found fault: " + scale->Complaints().front();
  if (f.failure.empty()) VpmFloor(*scale, f, " in packets of 1024, no mandated pause");
  results.push_back(f);
  return results;
}

// МАССА-К ВПМ over loopback: each record polls the scale over UDP, connects, asks its status and
// writes, one round trip each (the connection's handshake counted as one).
Result VpmTcpCase(const Options& options) {
  Result r;
  r.name = "МАССА-К ВПМ, loopback TCP and UDP";
  const double rttUs = LoopbackRoundTripUs();
  auto scale = emu::VpmEmulator::OnLoopback();
  if (!scale->Ready()) {
    r.failure = scale->Error();
    return r;
  }
  scale->Start();
  const std::string address = scale->Address();
  r = Upload(r.name, options, *scale, [&](host::ScaleHost& h) { return SwitchOnNetwork(h, 16, address); },
             [&](int plu) { return scale->Record(static_cast<uint32_t>(plu)).has_value(); });
  if (r.failure.empty()) {
    double bytes = 0, turns = 0, pollBytes = 0, polls = 0;
    Traffic(*scale, r.records, bytes, turns);
    Traffic(*scale->Presence(), r.records, pollBytes, polls);
    const double connects = 1;
    r.floorPerRecordUs = (turns + polls + connects) * rttUs;
    char how[96];
    std::snprintf(how, sizeof how, "%.0f round trips of %.1f us, no mandated pause", turns + polls + connects, rttUs);
    r.floorHow = how;
  }
  return r;
}

// DIBAL 500 RANGE: a copy of the module with the stand-in library beside it; each record is one
// library call after a probe, a TCP connection opened and closed at a loopback listener. The
// floor is that connection's round trip.
Result DibalCase(const Options& options) {
  Result r;
  r.name = "DIBAL 500 RANGE, stand-in library";
  r.records = options.count;
  const double rttUs = LoopbackRoundTripUs();
  test::TempFolder folder;
  auto copy = [&](const std::string& from, const std::string& name) {
    const std::string bytes = test::ReadFileBytes(from);
    if (bytes.empty()) return false;
    test::WriteFileBytes(folder.File(name), bytes);
    return true;
  };
  const std::string module = folder.File(platform::ExtractFileName(options.module));
  bool copied = copy(options.module, platform::ExtractFileName(options.module));
  for (const char* name : {"iconv.dll", "commL.dll", "Dibalscop.dll"}) {
    copied = copied && copy(std::string(VNKM_DIBAL_STANDINS) + "/genuine/" + name, name);
  }
  if (!copied) {
    r.failure = "the module or the stand-in library could not be copied";
    return r;
  }
  test::ScopedEnvironmentVar record(standin::dibal::kRecordVariable, folder.File("record.txt"));
  platform::TcpListener listener;
  if (!listener.Listen("127.0.0.1", 0, 64)) {
    r.failure = "no listener";
    return r;
  }
  std::atomic<bool> stop{false};
  std::thread acceptor([&] {
    while (!stop) {
      platform::TcpSocket s;
      if (listener.Accept(s, 100)) s.Close();
    }
  });
  host::ScaleHost host;
  host::Outcome o;
  if (!host.Open(module)) {
    r.failure = host.Error();
  } else if (!(o = SwitchOnNetwork(host, 20, "127.0.0.1:" + std::to_string(listener.Port()))).Ok()) {
    r.failure = "switching on: " + o.Text();
  } else {
    auto start = Clock::now();
    for (int i = 1; i <= options.count && r.failure.empty(); ++i) {
      host::Goods g = Record(i);
      g.PLU = (i - 1) % 999 + 1;
      o = host.WriteGoods(g);
      if (!o.Ok()) r.failure = "PLU " + std::to_string(g.PLU) + ": " + o.Text();
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    size_t items = 0;
    for (const auto& l : standin::ReadLines(folder.File("record.txt"))) items += l[0] == "item";
    if (r.failure.empty() && items != static_cast<size_t>(options.count)) {
      r.failure = std::to_string(items) + " records reached the library";
    }
  }
  stop = true;
  acceptor.join();
  r.floorPerRecordUs = rttUs;
  char how[96];
  std::snprintf(how, sizeof how, "1 connection's round trip of %.1f us", rttUs);
  r.floorHow = how;
  return r;
}

// ОВЕК KM5X: a copy of the module with the stand-in SDK beside it; the batch goes as two files in
// two tasks, with nothing on a line. The floor is writing the two files' bytes once and reading
// them back, as the SDK must.
Result AclasCase(const Options& options) {
  Result r;
  r.name = "ОВЕК KM5X, stand-in SDK, one batch";
  r.records = options.count;
  test::TempFolder folder, copies;
  const std::string module = folder.File(platform::ExtractFileName(options.module));
  const std::string moduleBytes = test::ReadFileBytes(options.module);
  const std::string sdkBytes = test::ReadFileBytes(std::string(VNKM_ACLAS_STANDINS) + "/genuine/AclasSDK.dll");
  if (moduleBytes.empty() || sdkBytes.empty()) {
    r.failure = "the module or the stand-in SDK could not be copied";
    return r;
  }
  test::WriteFileBytes(module, moduleBytes);
  test::WriteFileBytes(folder.File("AclasSDK.dll"), sdkBytes);
  test::ScopedEnvironmentVar devices(standin::aclas::kDevicesVariable, "127.0.0.1");
  std::string copiesDir = copies.Path();
  copiesDir.pop_back();
  test::ScopedEnvironmentVar copied(standin::aclas::kCopiesVariable, copiesDir);
  host::ScaleHost host;
  if (!host.Open(module)) {
    r.failure = host.Error();
    return r;
  }
  IVN8& obj = host.Object();
  host::Outcome o = SwitchOnNetwork(host, 23, "127.0.0.1:5001");
  if (!o.Ok()) {
    r.failure = "switching on: " + o.Text();
    return r;
  }
  auto start = Clock::now();
  o = host.Check(obj.BeginAdd());
  for (int i = 1; o.Ok() && i <= options.count; ++i) {
    host::Goods g = Record(i);
    if (i % 2 == 0) g.LongText = "Состав: молоко, соль, закваска " + std::to_string(i);
    o = host.WriteGoods(g);
  }
  if (o.Ok()) o = host.Check(obj.EndAdd());
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!o.Ok()) {
    r.failure = o.Text();
    return r;
  }
  const std::string goods = test::ReadFileBytes(copies.File("1.txt"));
  const std::string texts = test::ReadFileBytes(copies.File("2.txt"));
  size_t lines = 0;
  for (char c : goods) lines += c == '\n';
  if (lines != static_cast<size_t>(options.count) + 1) {
    r.failure = std::to_string(lines) + " lines in the goods file";
    return r;
  }
  std::vector<double> us;
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    test::WriteFileBytes(folder.File("floor1.txt"), goods);
    test::WriteFileBytes(folder.File("floor2.txt"), texts);
    const size_t back = test::ReadFileBytes(folder.File("floor1.txt")).size() +
                        test::ReadFileBytes(folder.File("floor2.txt")).size();
    if (back != goods.size() + texts.size()) r.failure = "the floor's files read back short";
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  r.floorPerRecordUs = Median(us) / r.records;
  char how[96];
  std::snprintf(how, sizeof how, "%zu bytes of files written and read once", goods.size() + texts.size());
  r.floorHow = how;
  return r;
}

// The median time of a one-byte datagram's round trip over loopback UDP, on connected sockets.
double UdpRoundTripUs() {
  platform::UdpSocket server, client;
  if (!server.Bind("127.0.0.1", 0) || !client.Open("127.0.0.1", server.LocalPort())) return 0;
  server.SetReceiveTimeout(2000);
  client.SetReceiveTimeout(2000);
  constexpr int kRounds = 2000;
  std::thread echo([&] {
    char c;
    std::string host;
    uint16_t port = 0;
    for (int i = 0; i < kRounds; ++i) {
      if (server.ReceiveFrom(&c, 1, &host, &port) != 1 || server.SendTo(&c, 1, host, port) != 1) return;
    }
  });
  std::vector<double> us;
  char c = 1;
  for (int i = 0; i < kRounds; ++i) {
    auto t = Clock::now();
    if (client.Send(&c, 1) != 1 || client.Receive(&c, 1) != 1) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  echo.join();
  return Median(us);
}

// The second-generation Штрих-Принт scale: the records in one batch, three to a packet between
// the two load-mode commands. Over the pty every frame is acknowledged both ways (ACK for the
// frame, the reply, ACK for the reply); no wait is mandated.
Result Shtrih2Case(const Options& options, bool udp, std::chrono::microseconds transit) {
  constexpr int kCom = 254;
  Result r;
  r.name = udp ? "Штрих-Принт 2, loopback UDP, one batch" : "Штрих-Принт 2, pty at " + std::to_string(options.baud) + ", one batch";
  r.records = options.count;
  const double rttUs = udp ? UdpRoundTripUs() : 0;
  emu::Shtrih2Emulator scale(udp ? emu::MakeUdpLink(0)
                                 : emu::MakePacedLink(emu::MakeSerialPeerLink(kCom), options.baud, transit),
                             udp ? emu::Shtrih2Emulator::Line::Udp : emu::Shtrih2Emulator::Line::Serial);
  if (!scale.Ready()) {
    r.failure = scale.Error();
    return r;
  }
  scale.SetCapacity(65535);
  scale.Start();
  host::ScaleHost host;
  if (!host.Open(options.module)) {
    r.failure = host.Error();
    return r;
  }
  IVN8& obj = host.Object();
  host::Outcome o = udp ? SwitchOnNetwork(host, 22, scale.Address()) : SwitchOnSerial(host, 21, kCom, options.baud);
  if (!o.Ok()) {
    r.failure = "switching on: " + o.Text();
    return r;
  }
  std::vector<host::Goods> records;
  for (int i = 1; i <= options.count; ++i) records.push_back(Record(i));
  // The capacity is asked once, before the timing starts.
  o = host.WriteGoods(records.front());
  scale.Log().Clear();
  auto start = Clock::now();
  if (o.Ok()) o = host.Check(obj.BeginAdd());
  for (size_t i = 0; o.Ok() && i < records.size(); ++i) {
    o = host.WriteGoods(records[i]);
    if (!o.Ok()) o.description = "PLU " + std::to_string(records[i].PLU) + ": " + o.description;
  }
  if (o.Ok()) o = host.Check(obj.EndAdd());
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!o.Ok()) {
    r.failure = o.Text();
    return r;
  }
  if (scale.PluCount() != static_cast<size_t>(options.count)) {
    r.failure = std::to_string(scale.PluCount()) + " records landed";
  }
  double bytes = 0, turns = 0;
  Traffic(scale, r.records, bytes, turns);
  char how[96];
  if (udp) {
    r.floorPerRecordUs = turns * rttUs;
    std::snprintf(how, sizeof how, "%.2f round trips of %.1f us", turns, rttUs);
  } else {
    r.floorPerRecordUs = bytes * 10 * 1e6 / options.baud;
    std::snprintf(how, sizeof how, "%.0f bytes at %u bit/s, no mandated pause", bytes, options.baud);
  }
  r.floorHow = how;
  return r;
}

int Usage() {
  std::fprintf(stderr,
               "usage: vnkm_upload_bench [--count N] [--baud B] [--module PATH] [--only tcp16|pty15|pty16|ptymassak|digi|tiger1|tiger2|bizerba|tcpacom|ptyacom|shtrih1|shtrih2|udpshtrih2|dibal|aclas|ishida|cl5000j|tcpcl5000j|cl5000|tcpcl5000|vpm|tcpvpm]\n");
  return 2;
}

// A Tiger scale of one version on loopback TCP: each record is a goods frame and its
// special-offer price frame, each answered with one byte after the version's pause.
Result TigerCase(const std::string& name, const Options& options, emu::TigerEmulator::Version version, int32_t model,
                 double pauseUsPerRecord, double rttUs) {
  emu::TigerEmulator scale(emu::MakeTcpLink(0), version);
  Result r;
  r.name = name;
  if (!scale.Ready()) {
    r.failure = scale.Error();
    return r;
  }
  scale.Start();
  const std::string address = scale.Address();
  r = Upload(name, options, scale,
             [&](host::ScaleHost& h) { return SwitchOnNetwork(h, model, address); },
             [&](int plu) { return scale.PluRecord(static_cast<uint32_t>(plu)).has_value(); });
  if (!r.failure.empty()) return r;
  double bytes = 0, turns = 0;
  Traffic(scale, r.records, bytes, turns);
  r.floorPerRecordUs = pauseUsPerRecord + turns * rttUs;
  char how[128];
  std::snprintf(how, sizeof how, "%.0f ms of pauses + %.0f round trips of %.1f us", pauseUsPerRecord / 1000, turns,
                rttUs);
  r.floorHow = how;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--count") {
      options.count = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--baud") {
      options.baud = static_cast<uint32_t>(std::atoi(value.c_str()));
    } else if (arg == "--module") {
      options.module = value;
    } else if (arg == "--only") {
      options.only = value;
    } else {
      return Usage();
    }
  }
  if (BaudCode(options.baud) < 0) {
    std::fprintf(stderr, "vnkm_upload_bench: %u bit/s is not a scale line's rate\n", options.baud);
    return 2;
  }
  // The emulated line sleeps to just before each byte's deadline: without the default 50 us of
  // timer slack those sleeps end where it expects them to.
  prctl(PR_SET_TIMERSLACK, 1UL);
  // A thread that waited out a record on an idle CPU wakes some hundreds of microseconds late on
  // a virtual machine; latency benchmarks hold the CPUs out of deep idle states while they run,
  // and so does this one where it may (the request lasts while the file is open).
  int idleLatency = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
  if (idleLatency >= 0) {
    int32_t none = 0;
    if (write(idleLatency, &none, sizeof none) != sizeof none) {
      close(idleLatency);
      idleLatency = -1;
    }
  }
  // The module logs every exchange, as it does for a shop: into a folder of our own.
  test::TempFolder folder;
  std::string logFolder = folder.Path();
  logFolder.pop_back();
  test::ScopedEnvironmentVar logEnv("OvekLogPath", logFolder);

  std::printf("%d goods records per case, through %s\n", options.count, options.module.c_str());
  std::printf("CPU idle states: %s\n",
              idleLatency >= 0 ? "held shallow" : "as the machine has them (no access to /dev/cpu_dma_latency)");
  std::vector<Result> results;
  auto wanted = [&](const char* name) { return options.only.empty() || options.only == name; };

  if (wanted("tcp16")) {
    double rttUs = LoopbackRoundTripUs();
    auto scale = std::make_unique<emu::CasLp16Emulator>(emu::MakeTcpLink(0));
    Result r;
    r.name = "CAS-LP v.1.6, loopback TCP";
    if (!scale->Ready()) {
      r.failure = scale->Error();
    } else {
      scale->Start();
      std::string address = scale->Address();
      r = Upload(r.name, options, *scale,
                 [&](host::ScaleHost& h) { return SwitchOnNetwork(h, 4, address); },
                 [&](int plu) { return scale->Plu(static_cast<uint16_t>(plu)).has_value(); });
      if (r.failure.empty()) {
        double bytes = 0, turns = 0;
        Traffic(*scale, r.records, bytes, turns);
        r.floorPerRecordUs = turns * rttUs;
        char how[96];
        std::snprintf(how, sizeof how, "%.0f round trips of %.1f us", turns, rttUs);
        r.floorHow = how;
      }
    }
    Print(r);
    results.push_back(r);
  }
  if (wanted("tcpacom")) {
    Result r = AcomTcpCase(options);
    Print(r);
    results.push_back(r);
  }
  auto transit = std::chrono::microseconds(0);
  if (wanted("tcpcl5000")) {
    Result r = Cl5000TcpCase(options);
    Print(r);
    results.push_back(r);
  }
  if (wanted("tcpcl5000j")) {
    Result r = Cl5000jTcpCase(options);
    Print(r);
    results.push_back(r);
  }
  if (wanted("pty15") || wanted("pty16") || wanted("ptymassak") || wanted("ptyacom") || wanted("shtrih1") || wanted("shtrih2") ||
      wanted("cl5000j") || wanted("cl5000")) {
    transit = std::chrono::microseconds(static_cast<int64_t>(PtyTransitUs()));
    std::printf("the pty keeps a byte %lld us\n", static_cast<long long>(transit.count()));
  }
  if (wanted("pty15")) {
    auto scale = std::make_unique<emu::CasLp15Emulator>(
        emu::MakePacedLink(emu::MakeSerialPeerLink(181), options.baud, transit));
    auto* s = scale.get();
    Result r = SerialCase("CAS-LP v.1.5, pty at " + std::to_string(options.baud), options, std::move(scale), 0, 181,
                          [s](int plu) { return s->Plu(static_cast<uint16_t>(plu)).has_value(); });
    Print(r);
    results.push_back(r);
  }
  if (wanted("pty16")) {
    auto scale = std::make_unique<emu::CasLp16Emulator>(
        emu::MakePacedLink(emu::MakeSerialPeerLink(182), options.baud, transit));
    auto* s = scale.get();
    Result r = SerialCase("CAS-LP v.1.6, pty at " + std::to_string(options.baud), options, std::move(scale), 2, 182,
                          [s](int plu) { return s->Plu(static_cast<uint16_t>(plu)).has_value(); });
    Print(r);
    results.push_back(r);
  }
  if (wanted("ptymassak")) {
    // Eleven bits a byte: the parity bit is the address mark.
    constexpr uint32_t kBits = 11;
    constexpr int kMassaKCom = 183;
    auto scale = std::make_unique<emu::MassaKEmulator>(
        emu::MakePacedLink(emu::MakeSerialPeerLink(kMassaKCom), options.baud, transit, kBits));
    Result r;
    r.name = "МАССА-К, pty at " + std::to_string(options.baud);
    if (!scale->Ready()) {
      r.failure = scale->Error();
    } else {
      scale->Start();
      r = Upload(r.name, options, *scale,
                 [&](host::ScaleHost& h) { return SwitchOnSerial(h, 3, kMassaKCom, options.baud); },
                 [&](int plu) { return scale->Plu(static_cast<uint16_t>(plu)).has_value(); });
      if (r.failure.empty() && !scale->Misframed().empty()) r.failure = "bytes framed otherwise than the line wants";
      if (r.failure.empty()) {
        double bytes = 0, turns = 0;
        Traffic(*scale, r.records, bytes, turns);
        r.floorPerRecordUs = bytes * kBits * 1e6 / options.baud;
        char how[96];
        std::snprintf(how, sizeof how, "%.0f bytes of %u bits at %u bit/s", bytes, kBits, options.baud);
        r.floorHow = how;
      }
    }
    Print(r);
    results.push_back(r);
  }
  if (wanted("digi")) {
    Result r = DigiCase(options);
    Print(r);
    results.push_back(r);
  }
  if (wanted("tiger1") || wanted("tiger2")) {
    double rttUs = LoopbackRoundTripUs();
    for (auto [tag, version, model, pauseUs] :
         {std::tuple{"tiger1", emu::TigerEmulator::Version::X01, 8, 500000.0},
          std::tuple{"tiger2", emu::TigerEmulator::Version::X02, 9, 250000.0}}) {
      if (!wanted(tag)) continue;
      Result r = TigerCase(std::string("Tiger ") + (model == 8 ? "X.01" : "X.02") + ", loopback TCP", options, version,
                           model, pauseUs, rttUs);
      Print(r);
      results.push_back(r);
    }
  }
  if (wanted("bizerba")) {
    Result r = BizerbaCase(options);
    Print(r);
    results.push_back(r);
  }
  if (wanted("ishida")) {
    for (const Result& r : IshidaCases(options)) {
      Print(r);
      results.push_back(r);
    }
  }
  if (wanted("ptyacom")) {
    Result r = AcomSerialCase(options, transit);
    Print(r);
    results.push_back(r);
  }
  if (wanted("shtrih1")) {
    // The first generation's floor is given at 9600 bit/s, whatever the other cases run at.
    Options slow = options;
    slow.baud = 9600;
    auto scale = std::make_unique<emu::Shtrih1Emulator>(emu::MakePacedLink(emu::MakeSerialPeerLink(67), slow.baud, transit),
                                                        emu::Shtrih1Emulator::Line::Serial);
    auto* s = scale.get();
    Result r = SerialCase("Штрих-Принт 1, pty at 9600, one record at a time", slow, std::move(scale), 10, 67,
                          [s](int plu) { return s->Plu(static_cast<uint16_t>(plu)).has_value(); });
    Print(r);
    results.push_back(r);
  }
  if (wanted("shtrih2") || wanted("udpshtrih2")) {
    for (bool udp : {false, true}) {
      if (!wanted(udp ? "udpshtrih2" : "shtrih2")) continue;
      Result r = Shtrih2Case(options, udp, transit);
      Print(r);
      results.push_back(r);
    }
  }
  if (wanted("dibal")) {
    Result r = DibalCase(options);
    Print(r);
    results.push_back(r);
  }
  if (wanted("aclas")) {
    Result r = AclasCase(options);
    Print(r);
    results.push_back(r);
  }
  if (wanted("cl5000j")) {
    Result r = Cl5000jSerialCase(options, transit);
    Print(r);
    results.push_back(r);
  }
  if (wanted("cl5000")) {
    Result r = Cl5000SerialCase(options, transit);
    Print(r);
    results.push_back(r);
  }
  if (wanted("vpm")) {
    for (const Result& r : VpmSerialCases(options)) {
      Print(r);
      results.push_back(r);
    }
  }
  if (wanted("tcpvpm")) {
    Result r = VpmTcpCase(options);
    Print(r);
    results.push_back(r);
  }
  if (idleLatency >= 0) close(idleLatency);
  bool failed = std::any_of(results.begin(), results.end(), [](const Result& r) { return !r.failure.empty(); });
  return failed ? 1 : 0;
}
