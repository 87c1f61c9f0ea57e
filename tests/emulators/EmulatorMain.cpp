// One program for every emulated scale: the Windows tests under Wine and the main job start it
// with a model, a line and a fault script, and stop it with SIGTERM (or by closing its input).
//
//   vnkm_emulator --model caslp15|caslp16|massak --pty <link path> [--faults <file>]
//                 [--fault "<line>"]... [--transcript <file>] [--dump <file>]
//                 [--weight <grams>:<unit price>:<total>] [--baud <bit/s>] [--address <n>]...
//   (--address puts a МАССА-К scale of that address on the line, 1 when none is given; its weight
//   is the grams alone)
//   (--tcp <port> and --udp <port> put the scale on loopback instead; port 0 takes a free one;
//   --serial <n> makes COMn through the tests' serial peer, which under Wine is the native broker
//   that VNKM_SERIAL_BROKER names; --baud paces a --pty line's bytes both ways as a real line at
//   that rate would; digi takes --tcp only, where port 0 is the one its driver derives, 2001;
//   acom speaks Ethernet frames on --tcp (its scale's own port is 5000) and serial frames on a
//   serial line, model 6 the one and model 7 the other; vpm is model 15 on a serial line and
//   model 16 on --tcp, where it answers the presence poll on UDP at the same port number; cl5000 is
//   model 12 on --tcp and model 13 on a serial line, its --weight the grams alone; cl5000j is
//   model 17 on --tcp and 18 on a serial line, and --decimals <weight>:<price> sets what its status reports, --weight then in
//   those units)
//
// It prints "READY <address>" once the line is there, and on exit writes the transcript and what
// the scale holds (--dump, UTF-8).

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "emulators/acom/AcomEmulator.h"
#include "emulators/bizerba/BizerbaEmulator.h"
#include "emulators/caslp15/CasLp15Emulator.h"
#include "emulators/caslp16/CasLp16Emulator.h"
#include "emulators/cl5000/Cl5000Emulator.h"
#include "emulators/cl5000j/Cl5000jEmulator.h"
#include "emulators/digi/DigiEmulator.h"
#include "emulators/ishida/IshidaEmulator.h"
#include "emulators/massak/MassaKEmulator.h"
#include "emulators/shtrih/Shtrih1Emulator.h"
#include "emulators/shtrih/Shtrih2Emulator.h"
#include "emulators/tiger/TigerEmulator.h"
#include "emulators/vpm/VpmEmulator.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage(const std::string& why) {
  std::cerr << "vnkm_emulator: " << why << "\n"
            << "usage: vnkm_emulator --model caslp15|vorlane|0|1|caslp16|2|4|massak|3|digi|5|acom|6|7|bizerba|19\n"
            << "                     (--pty PATH | --serial N | --tcp PORT | --udp PORT)\n"
            << "                     [--faults FILE] [--fault LINE]... [--transcript FILE] [--dump FILE]\n"
            << "                     [--weight GRAMS:UNIT:TOTAL] [--baud BITS_PER_SECOND] [--address N]...\n"
            << "       (--model tiger|8 is a Tiger X.01, 9 an X.02; on --tcp only)\n"
            << "       (--model shtrih1|10|11 [--password XXXX]: a first-generation Штрих-Принт, 11 on --udp)\n"
            << "       (--model shtrih2|21|22 [--password XXXX]: a second-generation Штрих-Принт, 22 on --udp)\n"
            << "       (--model ishida|14 is on --tcp only, 7061 when no line is given)\n"
            << "       (--model vpm|15|16: 15 on a serial line, 16 on --tcp with the UDP poll on its port)\n"
            << "       (--model cl5000|12|13: 12 on --tcp, 13 on a serial line)\n"
            << "       (--model cl5000j|17|18 [--decimals WEIGHT:PRICE]: 17 on --tcp, 18 on a serial line)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vnkm::emu;
  std::string model, pty, transcript, dump, weight, faultText, password, decimals;
  int tcp = -1, udp = -1, serial = -1, baud = 0;
  std::vector<uint8_t> addresses;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--model") {
      model = value;
    } else if (arg == "--pty") {
      pty = value;
    } else if (arg == "--tcp") {
      tcp = std::stoi(value);
    } else if (arg == "--udp") {
      udp = std::stoi(value);
    } else if (arg == "--serial") {
      serial = std::stoi(value);
    } else if (arg == "--transcript") {
      transcript = value;
    } else if (arg == "--dump") {
      dump = value;
    } else if (arg == "--baud") {
      baud = std::stoi(value);
      if (baud <= 0) return Usage("--baud wants a positive rate");
    } else if (arg == "--address") {
      int address = std::stoi(value);
      if (address < 0 || address > 255) return Usage("--address wants 0 .. 255");
      addresses.push_back(static_cast<uint8_t>(address));
    } else if (arg == "--password") {
      password = value;
    } else if (arg == "--decimals") {
      decimals = value;
    } else if (arg == "--weight") {
      weight = value;
    } else if (arg == "--fault") {
      faultText += value + "\n";
    } else if (arg == "--faults") {
      std::ifstream in(value);
      if (!in) return Usage("cannot read " + value);
      std::stringstream s;
      s << in.rdbuf();
      faultText += s.str() + "\n";
    } else {
      return Usage("unknown option " + arg);
    }
  }
  std::vector<Fault> faults;
  std::string error;
  if (!ParseFaults(faultText, faults, error)) return Usage(error);

  bool digi = model == "digi" || model == "5";
  bool tiger = model == "tiger" || model == "8" || model == "9";
  if (tiger && tcp < 0) return Usage("tiger is on --tcp only");
  if (digi && tcp < 0) return Usage("digi is on --tcp only");
  bool acom = model == "acom" || model == "6" || model == "7";
  if (acom && udp >= 0) return Usage("acom is on --tcp or a serial line");
  if (model == "6" && tcp < 0) return Usage("model 6 is on --tcp");
  if (model == "7" && tcp >= 0) return Usage("model 7 is on a serial line");
  bool ishida = model == "ishida" || model == "14";
  bool cl5000 = model == "cl5000" || model == "12" || model == "13";
  if (cl5000 && udp >= 0) return Usage("cl5000 is on --tcp or a serial line");
  if (model == "12" && tcp < 0) return Usage("model 12 is on --tcp");
  if (model == "13" && tcp >= 0) return Usage("model 13 is on a serial line");
  if (ishida && (!pty.empty() || udp >= 0 || serial >= 0)) return Usage("ishida is on --tcp only");
  if (ishida && tcp < 0) tcp = IshidaEmulator::kPort;
  bool vpm = model == "vpm" || model == "15" || model == "16";
  if (vpm && (udp >= 0 || (model == "16" && tcp < 0) || (model == "15" && tcp >= 0)))
    return Usage("model 15 is on a serial line, 16 on --tcp");
  std::unique_ptr<VpmEmulator> vpmScale;
  if (vpm && tcp >= 0) vpmScale = VpmEmulator::OnLoopback(static_cast<uint16_t>(tcp));
  std::unique_ptr<Link> link;
  if (vpmScale) {
    // Its TCP and UDP lines are made with it, on one port number.
  } else if (ishida) {
    link = IshidaEmulator::Listen(static_cast<uint16_t>(tcp));
  } else if (digi) {
    link = DigiEmulator::Listen(tcp == 0 ? DigiEmulator::kPort : static_cast<uint16_t>(tcp));
  } else if (!pty.empty()) {
    link = MakePtyLink(pty);
  } else if (tcp >= 0) {
    link = MakeTcpLink(static_cast<uint16_t>(tcp));
  } else if (udp >= 0) {
    link = MakeUdpLink(static_cast<uint16_t>(udp));
  } else if (serial >= 0) {
    link = MakeSerialPeerLink(serial);
  } else {
    return Usage("no line given");
  }
  if (!link && !vpmScale) return Usage("this build cannot make that line");
  // The paced line reads its inner link on a thread of its own, which only a pty allows.
  if (baud > 0 && pty.empty()) return Usage("--baud paces a --pty line only");
  bool massak = model == "massak" || model == "3";
  // Their bytes carry a parity bit: eleven bits each on the line.
  if (baud > 0) link = MakePacedLink(std::move(link), static_cast<uint32_t>(baud), {}, massak || acom ? 11 : 10);

  // Prices in hundredths, as the scale shows them.
  int32_t grams = 0, unitPrice = 0, totalPrice = 0;
  if (!weight.empty() && std::sscanf(weight.c_str(), "%d:%d:%d", &grams, &unitPrice, &totalPrice) != 3)
    return Usage("--weight wants grams:unit price:total price");

  std::unique_ptr<Emulator> scale;
  std::function<std::string()> describe;
  if (model == "caslp15" || model == "vorlane" || model == "0" || model == "1") {
    auto cas = std::make_unique<CasLp15Emulator>(std::move(link));
    describe = [s = cas.get()] { return s->Describe(); };
    if (!weight.empty()) cas->SetWeight(grams, unitPrice, totalPrice);
    scale = std::move(cas);
  } else if (model == "caslp16" || model == "2" || model == "4") {
    // Its memory has no listing of its own yet: the hosts read back what they check.
    if (!dump.empty()) return Usage("--dump is not there for caslp16");
    auto cas = std::make_unique<CasLp16Emulator>(std::move(link));
    if (!weight.empty()) cas->SetWeight(grams, unitPrice, totalPrice);
    scale = std::move(cas);
  } else if (digi) {
    if (!weight.empty()) return Usage("--weight is not there for digi");
    auto sm = std::make_unique<DigiEmulator>(std::move(link));
    describe = [s = sm.get()] { return s->Describe(); };
    scale = std::move(sm);
  } else if (model == "bizerba" || model == "19") {
    // On --tcp only; the port is the one ScaleAddress names, 0 a free one.
    if (tcp < 0 || !weight.empty()) return Usage("bizerba is on --tcp only, without --weight");
    auto bc = std::make_unique<BizerbaEmulator>(std::move(link));
    describe = [s = bc.get()] { return s->Describe(); };
    scale = std::move(bc);
  } else if (massak) {
    if (addresses.empty()) addresses.push_back(1);
    auto scales = std::make_unique<MassaKEmulator>(std::move(link), addresses);
    describe = [s = scales.get()] { return s->Describe(); };
    if (!weight.empty())
      for (uint8_t a : addresses) scales->SetWeight(grams, a);
    scale = std::move(scales);
  } else if (tiger) {
    if (!weight.empty()) return Usage("--weight is not there for tiger");
    auto t = std::make_unique<TigerEmulator>(
        std::move(link), model == "9" ? TigerEmulator::Version::X02 : TigerEmulator::Version::X01);
    describe = [s = t.get()] { return s->Describe(); };
    scale = std::move(t);
  } else if (acom) {
    if (!weight.empty()) return Usage("--weight is not there for acom");
    auto nets = std::make_unique<AcomEmulator>(std::move(link),
                                               tcp >= 0 ? AcomEmulator::Wire::Ethernet : AcomEmulator::Wire::Serial);
    describe = [s = nets.get()] { return s->Describe(); };
    scale = std::move(nets);
  } else if (model == "shtrih2" || model == "21" || model == "22") {
    if (tcp >= 0 || (model == "22" && udp < 0) || (model == "21" && udp >= 0))
      return Usage("model 21 is on a serial line, 22 on --udp");
    auto s = std::make_unique<Shtrih2Emulator>(std::move(link), udp >= 0 ? Shtrih2Emulator::Line::Udp
                                                                        : Shtrih2Emulator::Line::Serial);
    describe = [p = s.get()] { return p->Describe(); };
    if (!weight.empty()) s->SetWeight(static_cast<int16_t>(grams), static_cast<uint32_t>(unitPrice),
                                      static_cast<uint32_t>(totalPrice));
    if (!password.empty()) s->SetPassword(password);
    scale = std::move(s);
  } else if (model == "shtrih1" || model == "10" || model == "11") {
    if (tcp >= 0 || (model == "11" && udp < 0) || (model == "10" && udp >= 0))
      return Usage("model 10 is on a serial line, 11 on --udp");
    auto s = std::make_unique<Shtrih1Emulator>(std::move(link), udp >= 0 ? Shtrih1Emulator::Line::Udp
                                                                        : Shtrih1Emulator::Line::Serial);
    describe = [p = s.get()] { return p->Describe(); };
    if (!weight.empty()) s->SetWeight(static_cast<int16_t>(grams), static_cast<uint32_t>(unitPrice),
                                      static_cast<uint32_t>(totalPrice));
    if (!password.empty()) s->SetPassword(password);
    scale = std::move(s);
  } else if (ishida) {
    if (!weight.empty()) return Usage("--weight is not there for ishida");
    auto scale14 = std::make_unique<IshidaEmulator>(std::move(link));
    describe = [s = scale14.get()] { return s->Describe(); };
    scale = std::move(scale14);
  } else if (vpm) {
    if (!weight.empty()) return Usage("--weight is not there for vpm");
    if (!vpmScale) vpmScale = std::make_unique<VpmEmulator>(std::move(link));
    describe = [s = vpmScale.get()] { return s->Describe(); };
    // The poll's faults go to its own answer.
    vpmScale->Inject(faults);
    faults.clear();
    scale = std::move(vpmScale);
  } else if (cl5000) {
    if (grams < 0) return Usage("--weight for cl5000 is not below zero");
    auto cl = std::make_unique<Cl5000Emulator>(std::move(link));
    describe = [s = cl.get()] { return s->Describe(); };
    if (!weight.empty()) cl->SetWeight(static_cast<uint32_t>(grams));
  } else if (model == "cl5000j" || model == "17" || model == "18") {
    if (udp >= 0 || (model == "17" && tcp < 0) || (model == "18" && tcp >= 0))
      return Usage("model 17 is on --tcp, 18 on a serial line");
    auto cl = std::make_unique<Cl5000jEmulator>(
        std::move(link), tcp >= 0 ? Cl5000jEmulator::Wire::Ethernet : Cl5000jEmulator::Wire::Serial);
    describe = [s = cl.get()] { return s->Describe(); };
    unsigned weightDecimals = 0, priceDecimals = 0;
    if (!decimals.empty()) {
      if (std::sscanf(decimals.c_str(), "%u:%u", &weightDecimals, &priceDecimals) != 2 || weightDecimals > 255 ||
          priceDecimals > 255)
        return Usage("--decimals wants weight:price, each 0 .. 255");
      cl->SetDecimals(static_cast<uint8_t>(weightDecimals), static_cast<uint8_t>(priceDecimals));
    }
    if (!weight.empty()) cl->SetWeight(grams, static_cast<uint32_t>(unitPrice), static_cast<uint32_t>(totalPrice));
    scale = std::move(cl);
  } else {
    return Usage("unknown model \"" + model + "\"");
  }
  if (!scale->Ready()) {
    std::cerr << "vnkm_emulator: " << scale->Error() << "\n";
    return 1;
  }
  scale->AddFaults(faults);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  scale->Start();
  std::cout << "READY " << scale->Address() << std::endl;
  // Closing the input ends the program too, so a parent that dies takes the emulator with it.
  std::thread input([] {
    char c;
    while (std::cin.get(c)) {
    }
    g_stop = 1;
  });
  input.detach();
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  scale->Stop();
  if (!transcript.empty()) {
    std::ofstream out(transcript);
    out << scale->Log().Text();
  }
  if (!dump.empty()) {
    std::ofstream out(dump, std::ios::binary);
    out << describe();
  }
  return 0;
}
