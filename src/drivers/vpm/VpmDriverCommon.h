#pragma once
// What both ВПМ drivers do alike around the codec: the goods record taken from a goods object,
// the answer given back from the cache, the checks of a reply's code, and the attempt loop.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/vnWare.h"
#include "core/vnWaresKM.h"

namespace vnkm::vpm {

constexpr int kAttempts = 5;

// The fields the record carries, the texts cut to 255 characters.
TVNCustomWareRec RecordOf(const TVNCustomWare& ware);
// The cache filled from a goods file read back; the cache changes only when all of it decoded.
void FillCache(TVNWaresKM& cache, std::span<const uint8_t> file);
// ReadWare's answer from the cache: error 2001 with the PLU when it holds none.
void AnswerFromCache(const TVNWaresKM& cache, TVNCustomWare& ware, int32_t model);

// A reply of length n (0: none, or a wrong check) must carry the code; 43 to a write is 2037.
void ExpectReply(std::span<const uint8_t> body, size_t n, uint8_t code);
// 46 to a request for a packet is 2010 with its reason.
void ExpectPacket(std::span<const uint8_t> body, size_t n);

// Up to five attempts; only error 2010 is tried again, after beforeRetry. After the fifth,
// freshError raises a plain 2010, otherwise the fifth failure itself passes.
void Attempts(const std::function<void()>& attempt, const std::function<void()>& beforeRetry, bool freshError);

// Reads a goods file: packet 1 tells the count, the rest are asked for in turn. Every reply must
// be the packet asked for, of the same file. request sends one request; receive answers a reply's
// body length into body (0 when there is none).
std::string ReadFile(const std::function<void(uint16_t packet)>& request, const std::function<size_t()>& receive,
                     std::span<const uint8_t> body);

bool IsError(const std::exception& e, int number);
std::string Ru(const char* utf8);

}  // namespace vnkm::vpm
