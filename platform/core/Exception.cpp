/*
 * Follows the inner_ links until one is null; the chain keeps ownership.
 */
#include "Exception.h"

const Exception& Exception::GetBaseException() const {
  const Exception* e = this;
  while (e->inner_) e = e->inner_.get();
  return *e;
}
