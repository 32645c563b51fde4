// The web control's saved state as the main window's definition holds it: what the reader must
// hand over byte for byte, and what the real web view is made from in its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace control_data {

inline void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in the standard byte order: the first three groups
// little-endian, the last eight bytes as written.
inline void PutGuid(std::vector<std::uint8_t>& bytes, std::size_t offset, const char* text) {
  auto hex = [&](int at) {
    return static_cast<std::uint8_t>(std::stoul(std::string(text + at, 2), nullptr, 16));
  };
  const int order[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 16; ++i) bytes[offset + i] = hex(order[i]);
}

}  // namespace control_data

// 156 bytes: the extent of 992 x 723 pixels at 96 dpi, no location, an empty shell link.
inline std::vector<std::uint8_t> DefinitionControlData() {
  using control_data::Put32;
  using control_data::PutGuid;
  std::vector<std::uint8_t> data(156, 0);
  Put32(data, 0, 76);
  Put32(data, 4, 26247);  // 992 px at 96 dpi in 0.01 mm
  Put32(data, 8, 19129);  // 723 px
  Put32(data, 36, 76);
  Put32(data, 48, 1);
  PutGuid(data, 52, "0057D0E0-3573-11CF-AE69-08002B2E1262");
  Put32(data, 68, 8);
  // An empty shell link: header size, the shell link class, IsUnicode, show normal.
  Put32(data, 76, 76);
  PutGuid(data, 80, "00021401-0000-0000-C000-000000000046");
  Put32(data, 96, 0x80);
  Put32(data, 136, 1);
  return data;
}
