#pragma once
// <windows.h> for the window's files, beside the platform layer's message loop: both name
// WM_CLOSE, WM_QUIT, WM_TIMER and WM_USER (windows.h as macros, the platform as constants of the
// same values), so the macros give way to the constants, which every header after this one sees.
#include <windows.h>
#undef WM_CLOSE
#undef WM_QUIT
#undef WM_TIMER
#undef WM_USER
#include "platform/message_loop.h"

using platform::WM_CLOSE;
using platform::WM_QUIT;
using platform::WM_TIMER;
using platform::WM_USER;
