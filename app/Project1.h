#pragma once

// The program's entry: titles the application, makes the main window and runs the loop. Any
// failure of start-up is reported; the result is always 0.
int Project1();
