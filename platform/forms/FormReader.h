// Reads a window definition in the form designer's streamed binary format ("TPF0") into its
// root component.
#pragma once

#include <cstdint>
#include <span>

class TComponent;

// Applies the root's properties in stored order; creates each child by class name (the root's
// published field of the child's name first, then the class registry), gives it its parent,
// stores it in that field and reads its properties and children; events are bound to the
// root's published handlers by name. Every component read gets Loaded() once all is read.
// Throws EReadError, saying what is wrong, for a definition it cannot read; never crashes.
void ReadComponent(TComponent& root, std::span<const std::uint8_t> definition);
