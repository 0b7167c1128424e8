// A fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string_view>

namespace tovrel::test {

class TempDir {
 public:
  // Under the system's temporary folder, named `prefix` and a random tail.
  explicit TempDir(std::string_view prefix = "tovrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tovrel::test
