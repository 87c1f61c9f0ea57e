/*
 * Finds the Windows-1251 text for an error number and raises driver errors with it. The scale
 * texts are converted from UTF-8 once, into a map that later calls share. ErrorText looks there
 * first and turns to the common texts for other numbers; both forms of RaiseError build their
 * message on it and pair it with the driver code of the same number.
 */
#include "core/vnError.h"

#include <map>

#include "platform/CodePage.h"

namespace vnkm {
namespace {

const std::map<int, std::string>& ScaleErrorTexts() {
  static const std::map<int, std::string> texts = [] {
    const std::pair<int, const char*> utf8[] = {
        {err::BadPlu, "Неверный номер PLU"},
        {err::ScaleNotReady, "Весы не готовы к обмену информацией"},
        {err::TransmitError, "Ошибка при передаче данных"},
        {err::ReceiveError, "Ошибка при получении данных"},
        {err::PluOutOfRange, "ПЛУ вне диапазона"},
        {err::BadShelfLife, "Неверный Срок Годности"},
        {err::BadMessageNumber, "Неверный Номер Сообщения"},
        {err::BadPrice, "Неверная Цена"},
        {err::BadItemCode, "Неверный ИКод"},
        {err::UnexpectedStatus, "Неожиданное значение статусных байтов"},
        {err::PrinterError, "Ошибка печатающего устройства"},
        {err::UnstableWeight, "Вес нестабилен"},
        {err::BadDate, "Неверная дата"},
        {err::BadTime, "Неверное время"},
        {err::ScaleMemoryFull, "Недостаточно памяти"},
        {err::WriteRestart, "Ошибка записи. Повторите с начала"},
        {err::UnknownHardwareError, "Неизвестная ошибка оборудования"},
    };
    std::map<int, std::string> result;
    for (const auto& [number, text] : utf8) result.emplace(number, platform::Utf8ToCp1251(text));
    return result;
  }();
  return texts;
}

}  // namespace

const std::string& ErrorText(int number) {
  const auto& texts = ScaleErrorTexts();
  auto it = texts.find(number);
  return it != texts.end() ? it->second : CommonErrorText(number);
}

void RaiseError(int number) { RaiseDriverError(ErrorText(number), DriverErrorCode(number)); }

// The detail is joined byte by byte, so it needs the same encoding as the text. An empty detail
// still adds its brackets.
void RaiseError(int number, const std::string& detail) {
  RaiseDriverError(ErrorText(number) + " (" + detail + ")", DriverErrorCode(number));
}

}  // namespace vnkm
