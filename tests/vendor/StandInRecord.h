#pragma once
// What the stand-in vendor libraries write down, and how tests read it back: one line a fact,
// words separated by blanks, texts and bytes in hexadecimal so that no byte of them can break a
// line or a word.

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace vnkm::standin {

inline std::string Hex(const void* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

inline std::string Hex(const std::string& text) { return Hex(text.data(), text.size()); }

// A zero-terminated text as the library sees it: "-" for none, else its bytes (at most limit).
inline std::string TextHex(const char* text, size_t limit = 65536) {
  if (!text) return "-";
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  std::string out(1, '=');
  out += Hex(text, n);
  return out;
}

inline std::string Unhex(const std::string& hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
  };
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  return out;
}

// Appends one line to the file (nothing when the path is empty).
inline void AppendLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

// The lines of a record file, each split into words.
inline std::vector<std::vector<std::string>> ReadLines(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return lines;
  std::string all;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) all.append(buffer, n);
  std::fclose(f);
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> split;
    for (std::string w; words >> w;) split.push_back(w);
    if (!split.empty()) lines.push_back(split);
  }
  return lines;
}

// The value of "key=..." among the words; "-" stands for no text; missing: empty.
inline std::string Value(const std::vector<std::string>& words, const std::string& key) {
  for (const auto& w : words) {
    if (w.rfind(key + "=", 0) == 0) return w.substr(key.size() + 1);
    if (w == key + "-") return "-";
  }
  return {};
}

// The text of "key=<hex>".
inline std::string TextValue(const std::vector<std::string>& words, const std::string& key) {
  return Unhex(Value(words, key));
}

}  // namespace vnkm::standin
