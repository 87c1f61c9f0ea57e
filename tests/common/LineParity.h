#pragma once
// The parity a serial port was set to when a byte it sent reached the far end of a test line: one
// letter a byte, as the lines report the framing of the code under test. No system headers: the
// native serial broker shares these letters.

namespace vnkm::test::parity {

constexpr char kNone = 'N';
constexpr char kOdd = 'O';
constexpr char kEven = 'E';
constexpr char kMark = 'M';
constexpr char kSpace = 'S';
// A Linux pseudo-terminal clears the parity enable bit: no parity and even parity look alike there.
constexpr char kNoneOrEven = 'n';
// The line does not show it (a socket, a line in memory).
constexpr char kUnknown = '?';

}  // namespace vnkm::test::parity
