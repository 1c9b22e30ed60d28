/*
 * Hooks one display's core error events and its fatal I/O exit. Each swallowed error raises that
 * display's count in a table shared under table_mu, while a broken connection sets the caller's
 * flag. A display holds its slot from vyr_x11_contain_errors until vyr_x11_forget.
 */
#include "clipboard/x11_errors.h"

#include <X11/Xlibint.h>
#include <pthread.h>

/* A small table from display to its error count; a process has only a
 * handful of clipboard connections. */
#define MAX_DISPLAYS 32
static struct {
  Display* dpy;
  unsigned long errors;
} table[MAX_DISPLAYS];
static pthread_mutex_t table_mu = PTHREAD_MUTEX_INITIALIZER;

static Bool swallow(Display* dpy, XErrorEvent* ev, xError* wire) {
  (void)ev;
  (void)wire;
  pthread_mutex_lock(&table_mu);
  for (int i = 0; i < MAX_DISPLAYS; i++)
    if (table[i].dpy == dpy) table[i].errors++;
  pthread_mutex_unlock(&table_mu);
  return False; /* handled: the global handler never sees it */
}

static void on_io_exit(Display* dpy, void* data) {
  (void)dpy;
  *(volatile int*)data = 1;
}

void vyr_x11_contain_errors(Display* dpy, volatile int* dead) {
  pthread_mutex_lock(&table_mu);
  int slot = -1;
  for (int i = 0; i < MAX_DISPLAYS; i++) {
    /* A slot dpy already holds wins over a free one found earlier, so no display gets two. With
       the table full, slot stays -1: errors are still swallowed, but the count reads 0. */
    if (table[i].dpy == dpy) slot = i;
    if (slot < 0 && table[i].dpy == NULL) slot = i;
  }
  if (slot >= 0) {
    table[slot].dpy = dpy;
    table[slot].errors = 0;
  }
  pthread_mutex_unlock(&table_mu);
  for (int code = BadRequest; code <= BadImplementation; code++) XESetWireToError(dpy, code, swallow);
  /* Xlib keeps this pointer, so the flag must outlive the connection. */
  XSetIOErrorExitHandler(dpy, on_io_exit, (void*)dead);
}

unsigned long vyr_x11_error_count(Display* dpy) {
  unsigned long n = 0;
  pthread_mutex_lock(&table_mu);
  for (int i = 0; i < MAX_DISPLAYS; i++)
    if (table[i].dpy == dpy) n = table[i].errors;
  pthread_mutex_unlock(&table_mu);
  return n;
}

void vyr_x11_forget(Display* dpy) {
  pthread_mutex_lock(&table_mu);
  for (int i = 0; i < MAX_DISPLAYS; i++)
    if (table[i].dpy == dpy) table[i].dpy = NULL;
  pthread_mutex_unlock(&table_mu);
}
