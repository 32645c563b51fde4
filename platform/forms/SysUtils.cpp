#include "SysUtils.h"

#include "Platform.h"

void Sleep(unsigned milliseconds) {
  backend::Current().Sleep(milliseconds);
}
