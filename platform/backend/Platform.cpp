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

std::uint64_t NextClipboardGeneration() noexcept {
  static std::uint64_t last = 0;
  return ++last;
}

void Platform::HandleEscaped(std::exception_ptr e) noexcept {
  try {
    if (exceptionHandler_) {
      exceptionHandler_(std::move(e));
      return;
    }
  } catch (...) {
  }
  std::fputs("kumoyari: an exception escaped a callback\n", stderr);
}

namespace {

// A reference to the engine's own value: what a handler stores there is what the engine reads.
VARIANT Ref(VARTYPE type, void* target) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | type;
  v.byref = target;
  return v;
}

}  // namespace

bool RaiseBeforeNavigate2(WebEvents& sink, IDispatch* disp, std::u16string_view url) {
  VARIANT urlArg, flags, frame, postData, headers, dispArg;
  for (VARIANT* v : {&urlArg, &flags, &frame, &postData, &headers, &dispArg}) VariantInit(v);
  urlArg.vt = VT_BSTR;
  urlArg.bstrVal = SysAllocStringLen(url.data(), static_cast<unsigned>(url.size()));
  flags.vt = VT_I4;
  dispArg.vt = VT_DISPATCH;
  dispArg.pdispVal = disp;
  VARIANT_BOOL cancel = VARIANT_FALSE;

  // Reverse order: Cancel first, pDisp last.
  VARIANT args[] = {Ref(VT_BOOL, &cancel),
                    Ref(VT_VARIANT, &headers),
                    Ref(VT_VARIANT, &postData),
                    Ref(VT_VARIANT, &frame),
                    Ref(VT_VARIANT, &flags),
                    Ref(VT_VARIANT, &urlArg),
                    dispArg};
  DISPPARAMS params{args, std::size(args)};
  sink.Invoke(DISPID_BEFORENAVIGATE2, params);
  for (VARIANT* v : {&urlArg, &flags, &frame, &postData, &headers}) VariantClear(v);
  return cancel != VARIANT_FALSE;
}

bool RaiseNewWindow2(WebEvents& sink) {
  IDispatch* ppDisp = nullptr;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT args[] = {Ref(VT_BOOL, &cancel), Ref(VT_DISPATCH, &ppDisp)};
  DISPPARAMS params{args, std::size(args)};
  sink.Invoke(DISPID_NEWWINDOW2, params);
  return cancel != VARIANT_FALSE;
}

}  // namespace backend
