#include "Platform.h"

#include <cstdio>

namespace backend {

namespace {
Platform* current = nullptr;
}

Platform& Current() {
  if (current == nullptr) {
    std::fputs("kumoyari: no platform set\n", stderr);
    std::abort();
  }
  return *current;
}

void SetCurrent(Platform* platform) {
  current = platform;
}

void Platform::HandleEscaped(std::exception_ptr e) noexcept {
  try {
    if (exceptionHandler_) {
      exceptionHandler_(e);
      return;
    }
  } catch (...) {
  }
  std::fputs("kumoyari: an exception escaped a callback\n", stderr);
}

namespace {

VARIANT ByRef(VARIANT* target) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_VARIANT;
  v.pvarVal = target;
  return v;
}

VARIANT BoolRef(VARIANT_BOOL* target) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_BOOL;
  v.pboolVal = target;
  return v;
}

}  // namespace

bool RaiseBeforeNavigate2(WebEvents& sink, IDispatch* disp, std::u16string_view url) {
  VARIANT urlArg, flags, frame, postData, headers;
  for (VARIANT* v : {&urlArg, &flags, &frame, &postData, &headers}) VariantInit(v);
  urlArg.vt = VT_BSTR;
  urlArg.bstrVal = SysAllocStringLen(url.data(), static_cast<unsigned>(url.size()));
  flags.vt = VT_I4;
  VARIANT_BOOL cancel = VARIANT_FALSE;

  // Reverse order: Cancel first, pDisp last.
  VARIANT args[7] = {BoolRef(&cancel),
                     ByRef(&headers),
                     ByRef(&postData),
                     ByRef(&frame),
                     ByRef(&flags),
                     ByRef(&urlArg),
                     {}};
  VariantInit(&args[6]);
  args[6].vt = VT_DISPATCH;
  args[6].pdispVal = disp;
  DISPPARAMS params{args, 7};
  sink.Invoke(DISPID_BEFORENAVIGATE2, params);
  for (VARIANT* v : {&urlArg, &flags, &frame, &postData, &headers}) VariantClear(v);
  return cancel != VARIANT_FALSE;
}

bool RaiseNewWindow2(WebEvents& sink) {
  IDispatch* ppDisp = nullptr;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT args[2];
  VariantInit(&args[0]);
  args[0].vt = VT_BYREF | VT_BOOL;
  args[0].pboolVal = &cancel;
  VariantInit(&args[1]);
  args[1].vt = VT_BYREF | VT_DISPATCH;
  args[1].ppdispVal = &ppDisp;
  DISPPARAMS params{args, 2};
  sink.Invoke(DISPID_NEWWINDOW2, params);
  return cancel != VARIANT_FALSE;
}

}  // namespace backend
