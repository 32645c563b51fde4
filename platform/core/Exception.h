// The framework's exception hierarchy: every failure the program reports is one of these.
#pragma once

#include <memory>

#include "UnicodeString.h"

class Exception {
 public:
  explicit Exception(UnicodeString message) : message_(std::move(message)) {}
  Exception(UnicodeString message, std::shared_ptr<const Exception> inner)
      : message_(std::move(message)), inner_(std::move(inner)) {}
  virtual ~Exception() = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  const UnicodeString& Message() const { return message_; }
  // The innermost exception of the chain, or this one.
  const Exception& GetBaseException() const;

 private:
  UnicodeString message_;
  std::shared_ptr<const Exception> inner_;
};

// The silent exception: the per-event guard shows nothing for it.
class EAbort : public Exception {
 public:
  using Exception::Exception;
  EAbort() : Exception(u"Operation aborted") {}
};

class EClipboardException : public Exception {
 public:
  using Exception::Exception;
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception(u"Out of memory") {}
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A window definition that cannot be read.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

// The web control, or a window, that the system could not make.
class EOleError : public Exception {
 public:
  using Exception::Exception;
};

class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};
