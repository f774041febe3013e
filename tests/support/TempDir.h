// A temporary folder for one test: created empty, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace kesh::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Path of a child as text, with no trailing separator.
  std::string File(const std::string& relative) const { return (path_ / relative).string(); }
  // Writes bytes to a child file, creating its parent folders.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kesh::test
