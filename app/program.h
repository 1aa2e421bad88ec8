// Program entry shared by svcdesk and svcphoto.
#pragma once
#include "app/main_window.h"

// Creates the application, the main window (which logs in and loads the
// tables), the photo description dialog, and runs the message loop.
int RunWorkstation(int argc, char** argv, TForm1::Kind kind);
