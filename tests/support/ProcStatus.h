// Fields of a process's /proc status, for the tests and measurements that look at the web
// engine's processes.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The first word of the field, or empty when the process or the field is not there.
inline std::string StatusField(const std::string& pid, const std::string& field) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream values(line.substr(field.size() + 1));
      std::string value;
      values >> value;
      return value;
    }
  }
  return {};
}
