/*
 * Checks the driver's exceptions: the code and text that belong to an error number, the helpers
 * that raise them, and the line each exception leaves in the process log. That line is written
 * when the exception object is constructed, so the tests raise or build an error and then read the
 * log back. Expected texts are kept in UTF-8 and converted with Ru before they are compared.
 */
#include <gtest/gtest.h>

#include "common/LogFixture.h"
#include "core/vnError.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using test::CountLinesEndingWith;
using test::Ru;

class DriverError : public test::ProcessLogTest {};

// The code is 0x80041000 plus the number: 2011 is 0x7DB, which gives 0x800417DB. The table spells
// the codes out so that the sum is checked against fixed values.
struct ErrorCase {
  int number;
  uint32_t hresult;
  const char* text;
};

const ErrorCase kErrors[] = {
    {1, 0x80041001, "Нет связи"},
    {3, 0x80041003, "Порт недоступен"},
    {6, 0x80041006, "Недопустимое значение"},
    {10, 0x8004100A, "Неправильная последовательность операций"},
    {11, 0x8004100B, "Устройство не включено"},
    {12, 0x8004100C, "Не поддерживается в данной версии оборудования"},
    {14, 0x8004100E, "Порт занят"},
    {199, 0x800410C7, "Неопознанная ошибка"},
    {2001, 0x800417D1, "Неверный номер PLU"},
    {2010, 0x800417DA, "Весы не готовы к обмену информацией"},
    {2011, 0x800417DB, "Ошибка при передаче данных"},
    {2012, 0x800417DC, "Ошибка при получении данных"},
    {2022, 0x800417E6, "ПЛУ вне диапазона"},
    {2024, 0x800417E8, "Неверный Срок Годности"},
    {2026, 0x800417EA, "Неверный Номер Сообщения"},
    {2028, 0x800417EC, "Неверная Цена"},
    {2029, 0x800417ED, "Неверный ИКод"},
    {2030, 0x800417EE, "Неожиданное значение статусных байтов"},
    {2032, 0x800417F0, "Ошибка печатающего устройства"},
    {2033, 0x800417F1, "Вес нестабилен"},
    {2034, 0x800417F2, "Неверная дата"},
    {2035, 0x800417F3, "Неверное время"},
    {2036, 0x800417F4, "Недостаточно памяти"},
    {2037, 0x800417F5, "Ошибка записи. Повторите с начала"},
    {2099, 0x80041833, "Неизвестная ошибка оборудования"},
};

TEST_F(DriverError, EveryNumberRaisesWithItsCodeTextAndOneLogLine) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.number);
    try {
      RaiseError(c.number);
      // Reached only when RaiseError returns. FAIL leaves the test function, so the remaining rows
      // are not tried.
      FAIL() << "no exception";
    } catch (const EDriverError& e) {
      EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), c.hresult);
      EXPECT_EQ(e.Message(), Ru(c.text));
      EXPECT_EQ(e.HelpContext(), 0);
    }
    // The log is not cleared between rows, so a count of 1 also shows that no earlier row wrote
    // the same text.
    EXPECT_EQ(CountLinesEndingWith(LogContent(), " " + Ru("Исключение ") + Ru(c.text)), 1);
  }
  // 2100 carries the drivers' own texts only.
  EXPECT_EQ(ErrorText(2100), "");
  // A number without a text still has a code: 2100 is 0x834, added to 0x80041000.
  EXPECT_EQ(static_cast<uint32_t>(DriverErrorCode(2100)), 0x80041834u);
}

TEST_F(DriverError, LogLineHasBothColumnsAndIsWrittenAtCreation) {
  // Advance moves the tick count but not the date and time, so the line below shows 1000 + 7 =
  // 1007 ticks beside an unchanged time stamp.
  clock_.Advance(7);
  EDriverError error("never raised", DriverErrorCode(2011));
  auto lines = test::SplitLines(LogContent());
  EXPECT_EQ(lines.back(), "26.12.2026 09:05:07.042 0000001007 " + Ru("Исключение ") + "never raised");
  // Copies made while the error travels add nothing.
  try {
    // The throw copies error into the exception object, and the handler copies it once more.
    throw error;
  } catch (const EDriverError& caught) {
    EDriverError copy = caught;
    (void)copy;
  }
  EXPECT_EQ(CountLinesEndingWith(LogContent(), "never raised"), 1);
}

TEST_F(DriverError, HelpersAndKinds) {
  try {
    RaiseDriverError("any", 0);
  } catch (const EDriverError& e) {
    // A code of 0 is replaced by the base code, so the exception still carries a failure value.
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u);
  }
  try {
    RaiseIllegalValue(Ru("Недопустимое значение (порт)"));
  } catch (const EDriverError& e) {  // an illegal value is a driver error too
    EXPECT_NE(dynamic_cast<const EDriverErrorIllegal*>(&e), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041006u);
  }
  try {
    RaiseNotSupported();
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x8004100Cu);
    EXPECT_EQ(e.Message(), Ru("Не поддерживается в данной версии оборудования"));
  }
  try {
    RaiseUnknownError();
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x800410C7u);
    EXPECT_EQ(e.Message(), Ru("Неопознанная ошибка"));
  }
  try {
    // The temporary string made by Ru lives until the end of the whole call, so its pointer stays
    // valid while the message is formatted.
    RaiseDriverErrorFmt(DriverErrorCode(2001), "%s %d", Ru("Неверный номер PLU").c_str(), 70000);
  } catch (const EDriverError& e) {
    EXPECT_EQ(e.Message(), Ru("Неверный номер PLU 70000"));
  }
  try {
    RaiseError(err::NoConnection, Ru("нет ответа"));
  } catch (const EDriverError& e) {
    // The extra detail is put in parentheses after the standard text of the number.
    EXPECT_EQ(e.Message(), Ru("Нет связи (нет ответа)"));
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041001u);
  }
  try {
    // The class has to be catchable as EOleSysError and still be recognised as a driver error.
    throw EComPortDeviceError("port", DriverErrorCode(err::NoConnection));
  } catch (const EOleSysError& e) {
    EXPECT_NE(dynamic_cast<const EDriverError*>(&e), nullptr);
  }
  EXPECT_EQ(CountLinesEndingWith(LogContent(), Ru("Исключение ") + Ru("Нет связи (нет ответа)")), 1);
}

}  // namespace
}  // namespace vnkm
