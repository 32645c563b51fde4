/*
 * Carries the program from its first form to its exit and turns escaping exceptions into error
 * boxes. Forms are adopted before Run, which shows the first one and loops until Terminate sets
 * the flag. Guarded passes an exception to HandleException, which chooses the text by type, and
 * Report shows it.
 */
#include "TApplication.h"

#include <exception>
#include <string>

#include "SysUtils.h"

TApplication* Application = nullptr;

TApplication::TApplication() : TComponent(nullptr) {
  Application = this;
}

TApplication::~TApplication() {
  // Forms first, while the platform and this object are still whole.
  while (!Components().empty()) delete Components().back();
  // The installed handler captures this object, so it must not outlive it.
  if (handlesPlatformExceptions_) backend::Current().SetExceptionHandler(nullptr);
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  // Rethrowing inside Guarded makes the exception current again, which HandleException needs.
  backend::Current().SetExceptionHandler(
      [this](const std::exception_ptr& e) { Guarded(this, [&] { std::rethrow_exception(e); }); });
  handlesPlatformExceptions_ = true;
}

void TApplication::SetTitle(const UnicodeString& title) {
  title_ = title;
  backend::Current().SetApplicationTitle(title_.View());
}

void TApplication::AdoptForm(TForm* form) {
  form->HandleNeeded();
  if (mainForm_ == nullptr) mainForm_ = form;
}

void TApplication::Run() {
  if (mainForm_ == nullptr) return;
  mainForm_->Show();
  while (!terminated_) backend::Current().RunLoop();
}

void TApplication::Terminate() {
  // Set before the loop is told to quit, so Run finds it when RunLoop returns.
  terminated_ = true;
  backend::Current().QuitLoop();
}

void TApplication::HandleException(TObject* /*Sender*/) {
  try {
    // Rethrows the current exception to sort it by type; with none active the program would
    // terminate. EAbort must be caught ahead of the more general Exception.
    throw;
  } catch (const EAbort&) {
  } catch (const Exception& e) {
    ShowException(e);
  } catch (const std::bad_alloc&) {
    ShowException(EOutOfMemory());
  } catch (const std::exception& e) {
    Report(u"Unexpected error: " + Latin1(e.what()));
  } catch (...) {
    Report(u"Unexpected error.");
  }
}

UnicodeString TApplication::ReportText(const Exception& E) {
  const Exception& base = E.GetBaseException();
  UnicodeString text = base.Message().IsEmpty() ? E.Message() : base.Message();
  // Compares code units: "Failed" gains a full stop, "Failed!" does not, as 0x21 is below 0x2E.
  if (!text.IsEmpty() && text.View().back() > u'.') text = text + u".";
  return text;
}

void TApplication::ShowException(const Exception& E) {
  Report(ReportText(E));
}

void TApplication::Report(const UnicodeString& text) {
  // A locked clipboard fails every tick; one open box says it, the rest would only pile up.
  if (reportOpen_) return;
  reportOpen_ = true;
  try {
    MessageBox(text, title_, MB_OK | MB_ICONERROR);
  } catch (...) {
    // Left set, this would silence every later report.
    reportOpen_ = false;
    throw;
  }
  reportOpen_ = false;
}

void TApplication::MessageBox(const UnicodeString& Text, const UnicodeString& Caption,
                              unsigned Flags) {
  backend::Current().MessageBox(
      Text.View(), Caption.View(),
      (Flags & MB_ICONERROR) != 0 ? backend::MessageBoxIcon::Error : backend::MessageBoxIcon::None);
}
