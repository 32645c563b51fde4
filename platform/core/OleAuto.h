// Automation strings and variants, the way an embedded web control expects its arguments.
#pragma once

#include <cstdint>

using OLECHAR = char16_t;
// Length-prefixed UTF-16; the pointer addresses the first character. Null is the empty string.
using BSTR = OLECHAR*;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using DISPID = std::int32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;

constexpr HRESULT S_OK = 0;
constexpr SCODE DISP_E_PARAMNOTFOUND = static_cast<SCODE>(0x80020004);
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The engine's objects are opaque to the program; it only ever passes the pointer along.
struct IDispatch;

BSTR SysAllocStringLen(const OLECHAR* chars, unsigned length);
// Reallocates *target to hold a copy of chars; false (target untouched) when out of memory.
// chars may point into *target itself.
bool SysReAllocStringLen(BSTR* target, const OLECHAR* chars, unsigned length);
void SysFreeString(BSTR s);
unsigned SysStringLen(BSTR s);

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_BYREF = 0x4000,
};

struct VARIANT {
  VARTYPE vt;
  union {
    std::int32_t lVal;
    SCODE scode;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IDispatch* pdispVal;
    VARIANT* pvarVal;
    VARIANT_BOOL* pboolVal;
    IDispatch** ppdispVal;
    void* byref;
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* v);
// Frees what the variant owns (a BSTR) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);

// Event arguments as an automation sink receives them: in reverse order, references as VT_BYREF.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  unsigned cArgs;
};

constexpr DISPID DISPID_BEFORENAVIGATE2 = 250;
constexpr DISPID DISPID_NEWWINDOW2 = 251;
