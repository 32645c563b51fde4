// The window-definition reader on arbitrary bytes, into the real main window built without its
// own definition: whatever comes in, the read succeeds or throws EReadError, and never crashes,
// leaks or reads out of bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>

#include "ClassRegistry.h"
#include "Exception.h"
#include "FormReader.h"
#include "ScriptedPlatform.h"
#include "TCppWebBrowser.h"
#include "TForm.h"
#include "TTimer.h"
#include "Unit1.h"

namespace {

[[noreturn]] void Bug(const char* what) {
  std::fprintf(stderr, "FormReaderFuzz: %s\n", what);
  std::abort();
}

void RegisterClasses() {
  // The window's own classes, and form-like and plain controls for definitions to nest.
  RegisterClass<TCppWebBrowser>("TCppWebBrowser");
  RegisterClass<TTimer>("TTimer");
  RegisterClass<TForm>("TForm");
  RegisterClass<TWinControl>("TWinControl");
  RegisterClass<TControl>("TControl");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (RegisterClasses(), true);
  static_cast<void>(registered);

  scripted::ScopedPlatform platform;
  try {
    TForm1 form(nullptr, 0);  // a main window made without reading TFORM1
    ReadComponent(form, std::span<const std::uint8_t>(data, size));
  } catch (const EReadError&) {
    // A definition that cannot be read: what the reader must say, and all it may say.
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().ToUtf8().c_str());
    Bug("an exception other than EReadError");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    Bug("a standard exception");
  } catch (...) {
    Bug("an unknown exception");
  }
  return 0;
}
