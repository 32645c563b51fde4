// The application object: title, the main form, the message loop, and the last line of error
// handling for everything that runs from the loop.
#pragma once

#include <cstring>
#include <new>

#include "Exception.h"
#include "TForm.h"

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_ICONERROR = 0x10;

class TApplication : public TComponent {
 public:
  // Becomes the process's Application; the platform must be set.
  TApplication();
  // Destroys the forms it owns, the main form with them.
  ~TApplication() override;

  // Routes exceptions that escape the platform's own callbacks to HandleException, until this
  // object is destroyed.
  void Initialize();
  void SetTitle(const UnicodeString& title);

  // Stores the new form in reference before its constructor runs, zero-filled, and sets it back
  // to null if the constructor fails; the first form made is the main form.
  template <class T>
  void CreateForm(T*& reference);

  TForm* MainForm() const { return mainForm_; }
  // Shows the main form and runs the message loop until Terminate.
  void Run();
  void Terminate();

  // The per-event guard: runs a handler and hands whatever escapes it to HandleException, so the
  // loop, the timer and the window go on.
  template <typename Fn>
  void Guarded(TObject* Sender, Fn&& handler) {
    try {
      handler();
    } catch (...) {
      HandleException(Sender);
    }
  }

  // The per-event guard's handler: call it from a catch block. Drops an EAbort, shows any other
  // Exception, and anything else in a generic error box.
  void HandleException(TObject* Sender);
  // The standard exception report. At most one is open: a failure while one is open is dropped.
  void ShowException(const Exception& E);
  void MessageBox(const UnicodeString& Text, const UnicodeString& Caption, unsigned Flags);

  // The text the report shows for an exception: the innermost message when it has one, with a
  // full stop added after anything that ends above "."
  static UnicodeString ReportText(const Exception& E);

 private:
  void Report(const UnicodeString& text);
  void AdoptForm(TForm* form);

  UnicodeString title_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  bool reportOpen_ = false;
  bool handlesPlatformExceptions_ = false;
};

extern TApplication* Application;

template <class T>
void TApplication::CreateForm(T*& reference) {
  void* storage = ::operator new(sizeof(T));
  std::memset(storage, 0, sizeof(T));
  reference = static_cast<T*>(storage);
  T* form;
  try {
    form = new (storage) T(this);
  } catch (...) {
    reference = nullptr;
    ::operator delete(storage);
    throw;
  }
  AdoptForm(form);
}
