#include "Project1.h"

#include "TApplication.h"
#include "Unit1.h"

int Project1() {
  try {
    Application->Initialize();
    Application->SetTitle(u"kumoyari");
    Application->CreateForm(Form1);
    Application->Run();
  } catch (Exception& exception) {
    Application->ShowException(exception);
  } catch (...) {
    // Something outside the exception classes: the same report, with nothing to say.
    try {
      throw Exception(u"");
    } catch (Exception& exception) {
      Application->ShowException(exception);
    }
  }
  return 0;
}
