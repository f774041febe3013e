#include "support/TempDir.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace kesh::test {
namespace {

// Random names to try before giving up; a clash is already rare at the first.
constexpr int kMaxNameAttempts = 100;

// Relative names are UTF-8, as the server's own are. A Linux path takes the bytes as they are
// (GBK bytes too); a Windows path would read narrow text in the ANSI code page instead.
std::filesystem::path RelativePath(const std::string& relative) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(relative.begin(), relative.end()));
#else
  return std::filesystem::path(relative);
#endif
}

}  // namespace

TempDir::TempDir() {
  // A fresh name each time; create_directory reports whether it made the folder, so a name that
  // is taken (by another suite running at the same time) is never shared.
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "kesh-test-%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path target = path_ / RelativePath(relative);
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + target.string());
}

std::string TempDir::Read(const std::string& relative) const {
  std::ifstream in(path_ / RelativePath(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kesh::test
