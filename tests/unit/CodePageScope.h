// Pins the ANSI code page for one test, or part of one, and puts the previous one back.
#pragma once

#include "CodePage.h"

class CodePageScope {
 public:
  explicit CodePageScope(unsigned codePage) : saved_(GetACP()) { SetACP(codePage); }
  ~CodePageScope() { SetACP(saved_); }
  CodePageScope(const CodePageScope&) = delete;
  CodePageScope& operator=(const CodePageScope&) = delete;

 private:
  unsigned saved_;
};
