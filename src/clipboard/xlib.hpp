#pragma once
// Xlib for C++ code that also uses base::Status: Xlib defines Status as a
// macro (for int), which would rewrite every later base::Status. Include
// this instead of <X11/Xlib.h>.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#undef Status
