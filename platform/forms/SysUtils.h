#pragma once

#include <string_view>

#include "UnicodeString.h"

// Blocks the GUI thread for that long: nothing is dispatched meanwhile.
void Sleep(unsigned milliseconds);

// Names and messages of the framework are ASCII; any other byte shows as its Latin-1 character
// rather than being dropped, so a message still points at it.
UnicodeString Latin1(std::string_view text);

// Equal but for the case of ASCII letters, as names in window definitions compare.
bool SameText(std::string_view a, std::string_view b);
