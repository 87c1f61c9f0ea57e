// The main job's host: a program that knows only the module's exports and its interface, as a
// shop's back-office program does. It loads a few goods records and a message into a scale on a
// serial port, reads the goods back, and reads the weight and the status.
//
//   vnkm_demo_host <module path> <port number>
//
// Exits non-zero when any call fails or a record reads back different.

#include <cstdio>
#include <string>
#include <vector>

#include "host/ScaleHost.h"

namespace {

using vnkm::host::Goods;
using vnkm::host::Outcome;

Goods Make(int32_t plu, int32_t item, const char* name1, const char* name2, double price, double tare,
           int32_t shelfLife, int32_t group, int32_t message) {
  Goods g;
  g.PLU = plu, g.ItemCode = item, g.Name1 = name1, g.Name2 = name2, g.Price = price, g.Tare = tare;
  g.ShelfLife = shelfLife, g.GroupCode = group, g.MessageNumber = message;
  return g;
}

bool Report(const char* what, const Outcome& o) {
  std::printf("  %-34s %s\n", what, o.Text().c_str());
  return o.Ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vnkm_demo_host <module path> <port number>\n");
    return 2;
  }
  const std::vector<Goods> goods = {
      Make(1, 2000001, "Молоко 3,2%", "пастеризованное, 1 л", 89.90, 0, 7, 1, 1),
      Make(2, 2000002, "Сыр российский", "весовой", 749.00, 0.005, 30, 2, 1),
      Make(258, 2000258, "Яблоки Гала", "", 159.50, 0.012, 14, 3, 0),
  };
  const std::vector<std::string> message = {"Хранить при температуре", "от +2 до +6 градусов", "",
                                            "Спасибо за покупку!"};

  vnkm::host::ScaleHost host;
  if (!host.Open(argv[1])) {
    std::fprintf(stderr, "%s\n", host.Error().c_str());
    return 1;
  }
  bool ok = true;
  std::printf("Host: model 0 (CAS-LP v.1.5), port %s\n", argv[2]);
  ok = Report("DeviceEnabled = True", host.Connect(0, std::stoi(argv[2]))) && ok;
  ok = Report("GetStatus", host.GetStatus()) && ok;
  for (const auto& g : goods) {
    std::string what = "WriteWare PLU " + std::to_string(g.PLU);
    ok = Report(what.c_str(), host.WriteGoods(g)) && ok;
  }
  ok = Report("WriteMessage 1", host.WriteMessage(1, message)) && ok;

  std::printf("Read back through ReadWare and WareRec:\n");
  for (const auto& g : goods) {
    Goods back;
    Outcome o = host.ReadGoods(g.PLU, back);
    if (!o.Ok()) {
      ok = Report(("ReadWare PLU " + std::to_string(g.PLU)).c_str(), o) && false;
      continue;
    }
    const bool same = back.PLU == g.PLU && back.ItemCode == g.ItemCode && back.Name1 == g.Name1 &&
                      back.Name2 == g.Name2 && back.Price == g.Price && back.Tare == g.Tare &&
                      back.ShelfLife == g.ShelfLife && back.GroupCode == g.GroupCode &&
                      back.MessageNumber == g.MessageNumber;
    std::printf("  PLU %5d  item %d  \"%s\" / \"%s\"  price %.2f  tare %.3f kg  shelf life %d  group %d"
                "  message %d  %s\n",
                back.PLU, back.ItemCode, back.Name1.c_str(), back.Name2.c_str(), back.Price, back.Tare,
                back.ShelfLife, back.GroupCode, back.MessageNumber, same ? "(as written)" : "(DIFFERENT)");
    ok = ok && same;
  }
  double weight = 0, unitPrice = 0, totalPrice = 0;
  Outcome o = host.ReadWeight(weight, unitPrice, totalPrice);
  ok = Report("ReadWeight", o) && ok;
  if (o.Ok()) std::printf("  Weight %.3f kg, UnitPrice %.2f, TotalPrice %.2f\n", weight, unitPrice, totalPrice);
  ok = Report("DeviceEnabled = False", host.Check(host.Object().put_DeviceEnabled(VARIANT_FALSE))) && ok;
  return ok ? 0 : 1;
}
