// Script addresses that a web view must never be handed.
#pragma once

#include <string_view>

// Whether the text, read the way a browser reads an address (leading C0 controls and spaces
// dropped, tabs and newlines removed anywhere, scheme in any ASCII case), has the scheme
// javascript: or vbscript:. The engine would run such an address in the current page without
// asking the policy first.
bool IsScriptUrl(std::u16string_view text);
