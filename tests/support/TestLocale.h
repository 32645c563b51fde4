// A locale compiled for a test into a temporary folder of its own, since a machine may have no
// locale but C and C.UTF-8: setlocale finds it while LOCPATH names Folder(). The folder goes with
// the object.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class TestLocale {
 public:
  // Compiles `name` (say "ja_JP.UTF-8") from the locale source and charmap the locales package
  // installs (say "ja_JP" and "UTF-8").
  TestLocale(const std::string& source, const std::string& charmap, const std::string& name) {
    std::string pattern = std::filesystem::temp_directory_path() / "kumoyari-locale-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    const std::string command = "localedef -c -i '" + source + "' -f '" + charmap + "' '" +
                                pattern + "/" + name + "' >/dev/null 2>&1";
    status_ = std::system(command.c_str());
    if (std::filesystem::exists(pattern + "/" + name)) {
      folder_ = pattern;
    } else {
      std::filesystem::remove_all(pattern);
    }
  }
  ~TestLocale() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  TestLocale(const TestLocale&) = delete;
  TestLocale& operator=(const TestLocale&) = delete;

  bool Compiled() const { return !folder_.empty(); }
  const std::string& Folder() const { return folder_; }
  // localedef's exit status, for the message when it failed.
  int Status() const { return status_; }

 private:
  std::string folder_;
  int status_ = -1;
};
