/*
 * Splits and edits paths as plain text, taking both slash kinds as separators, and creates a
 * folder together with its missing parents.
 */
#include "platform/File.h"

namespace vnkm::platform {
namespace {
size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
}  // namespace

bool ForceDirectories(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && IsSeparator(p.back())) p.pop_back();
  if (p.empty() || p.find('\0') != std::string::npos) return false;
  if (DirectoryExists(p)) return true;
  // For "/" this gives "/" back; the parent != p test below then ends the recursion.
  std::string parent = ExtractFilePath(p);
  while (parent.size() > 1 && IsSeparator(parent.back())) parent.pop_back();
  // A drive ("C:") is not made here; it either exists or the call fails.
  if (!parent.empty() && parent != p && !(parent.size() == 2 && parent[1] == ':') &&
      !ForceDirectories(parent)) {
    return false;
  }
  // The second check accepts a folder that someone else created in the meantime.
  return MakeDirectory(p) || DirectoryExists(p);
}

std::string ExtractFilePath(const std::string& path) {
  size_t pos = LastSeparator(path);
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t pos = LastSeparator(path);
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  size_t dot = path.find_last_of('.');
  size_t sep = LastSeparator(path);
  // A dot before the last separator belongs to a folder: "a.b/c" with ".txt" becomes "a.b/c.txt".
  // The caller's ext brings its own dot.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path + ext;
  return path.substr(0, dot) + ext;
}

}  // namespace vnkm::platform
