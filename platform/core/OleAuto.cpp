#include "OleAuto.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The byte count sits in the four bytes before the characters, as automation strings keep it.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::uint32_t* Header(BSTR s) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - kPrefix);
}

std::size_t BlockSize(unsigned length) {
  return kPrefix + (static_cast<std::size_t>(length) + 1) * sizeof(OLECHAR);
}

BSTR Fill(void* block, const OLECHAR* chars, unsigned length) {
  *static_cast<std::uint32_t*>(block) = length * sizeof(OLECHAR);
  auto* s = reinterpret_cast<BSTR>(static_cast<char*>(block) + kPrefix);
  if (chars != nullptr) std::memmove(s, chars, length * sizeof(OLECHAR));
  s[length] = 0;
  return s;
}

bool TooLong(unsigned length) {
  return length > (std::numeric_limits<std::uint32_t>::max() - kPrefix) / sizeof(OLECHAR) - 1;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* chars, unsigned length) {
  if (TooLong(length)) return nullptr;
  void* block = std::malloc(BlockSize(length));
  return block != nullptr ? Fill(block, chars, length) : nullptr;
}

bool SysReAllocStringLen(BSTR* target, const OLECHAR* chars, unsigned length) {
  BSTR old = *target;
  if (old != nullptr && chars == old && length <= SysStringLen(old)) {
    // Keeping its own head: shrink in place, the characters are already where they belong.
    void* block = std::realloc(Header(old), BlockSize(length));
    if (block == nullptr) return false;
    *target = Fill(block, nullptr, length);
    return true;
  }
  if (old != nullptr && chars >= old && chars <= old + SysStringLen(old)) {
    // Copying part of itself: realloc could cut the source off, so copy into a fresh block.
    BSTR fresh = SysAllocStringLen(chars, length);
    if (fresh == nullptr) return false;
    SysFreeString(old);
    *target = fresh;
    return true;
  }
  if (TooLong(length)) return false;
  void* block = std::realloc(old != nullptr ? Header(old) : nullptr, BlockSize(length));
  if (block == nullptr) return false;
  *target = Fill(block, chars, length);
  return true;
}

void SysFreeString(BSTR s) {
  if (s != nullptr) std::free(Header(s));
}

unsigned SysStringLen(BSTR s) {
  return s != nullptr ? *Header(s) / sizeof(OLECHAR) : 0;
}

void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  VariantInit(v);
  return S_OK;
}
