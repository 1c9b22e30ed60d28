/* Keeps X protocol errors on one display connection away from the
 * process-wide Xlib error handler, whose default ends the process: a
 * requestor window that vanishes mid-transfer must cost nothing but that
 * transfer. The server going away marks the connection dead instead of
 * exiting. */
#ifndef VYR_CLIPBOARD_X11_ERRORS_H
#define VYR_CLIPBOARD_X11_ERRORS_H

#include <X11/Xlib.h>

#ifdef __cplusplus
/* Xlib's Status macro would rewrite base::Status in C++ code after this. */
#undef Status
extern "C" {
#endif

/* Installs the hooks on dpy; `dead` is set to 1 when the connection breaks. */
void vyr_x11_contain_errors(Display* dpy, volatile int* dead);

/* Number of protocol errors swallowed on dpy so far. */
unsigned long vyr_x11_error_count(Display* dpy);

/* Forgets dpy before it is closed. */
void vyr_x11_forget(Display* dpy);

#ifdef __cplusplus
}
#endif

#endif
