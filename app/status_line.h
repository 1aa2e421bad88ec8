// The link's state in words for the main window's status line, always in
// view: whom the workstation is connected to, as whom and since when; or that
// there is no connection, to which address it is trying, why the last one
// ended, and that it keeps trying. Texts are Windows-1251.
#pragma once
#include <string>

#include "link/link_status.h"

// connected: the link's Connected flag (the status may lag it by a pass).
// now: the current date-time, for whether "since" needs its date.
std::string StatusLineText(const TLinkStatus& s, bool connected, double now);
