#pragma once

// Blocks the GUI thread for that long: nothing is dispatched meanwhile.
void Sleep(unsigned milliseconds);
