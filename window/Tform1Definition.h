// The main window's definition, TFORM1, in the designer's binary form. The build makes it from
// Unit1.dfm.
#pragma once

#include <cstdint>
#include <span>

std::span<const std::uint8_t> Tform1Definition();
