/*
 * Talks to the X server through Xlib for the window tests: finds a process's windows, reads a text
 * property, copies screen pixels and plays the source side of an XDND drag. Each public function
 * opens a display connection of its own and closes it before returning, so no X state outlives a
 * call. The drag sends enter and position, then lets the target's replies drive the rest: a status
 * that accepts leads to the drop, a selection request gets the URI list, and the finished message
 * ends the loop.
 */
#include "x11_util.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace guitest {

namespace {

// Atoms belong to the server and are looked up by name over one connection. Passing False creates
// a name nobody has interned yet, so a comparison in drop() can't match None by accident.
struct Atoms {
  Atom aware, enter, position, status, drop, finished, leave, selection, copy, uriList;
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        leave(XInternAtom(d, "XdndLeave", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        copy(XInternAtom(d, "XdndActionCopy", False)),
        uriList(XInternAtom(d, "text/uri-list", False)) {}
};

// With an empty event mask the server delivers the event to the client that created the target
// window, whatever that client selected. The flush matters because the callers may go on to wait
// without another request that would push the output out.
void send(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.display = d;
  ev.xclient.window = target;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &ev);
  XFlush(d);
}

// Closes the connection on every return path of the function that holds it. A failed open leaves d
// null, which callers check before use.
struct Conn {
  Display* d = XOpenDisplay(nullptr);
  ~Conn() {
    if (d) XCloseDisplay(d);
  }
};

// Depth first over the whole tree, since a window manager may have reparented a client window
// below its own frame. A window that matches is still searched for children, so one process can
// add several.
void windowsOf(Display* d, Window w, Atom pidAtom, long pid, std::vector<unsigned long>& out) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data) {
    // Xlib hands back format 32 data as an array of long, even where long has 64 bits, hence the
    // cast to long and not to a 32-bit type.
    if (type == XA_CARDINAL && format == 32 && n == 1 && *reinterpret_cast<long*>(data) == pid) out.push_back(w);
    XFree(data);
  }
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned nKids = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &nKids)) return;
  for (unsigned i = 0; i < nKids; ++i) windowsOf(d, kids[i], pidAtom, pid, out);
  if (kids) XFree(kids);
}

}  // namespace

std::vector<unsigned long> xWindowsOf(long pid) {
  Conn c;
  std::vector<unsigned long> out;
  if (!c.d) return out;
  windowsOf(c.d, DefaultRootWindow(c.d), XInternAtom(c.d, "_NET_WM_PID", False), pid, out);
  return out;
}

// The length limit counts 32-bit units, so 1 << 16 reads up to 262144 bytes. A missing property
// comes back as Success with type None and gives nullopt. One that isn't in 8-bit format gives its
// type name with empty bytes.
std::optional<xText> xTextProperty(unsigned long window, const std::string& name) {
  Conn c;
  if (!c.d) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(c.d, window, XInternAtom(c.d, name.c_str(), False), 0, 1 << 16, False, AnyPropertyType,
                         &type, &format, &n, &after, &data) != Success)
    return std::nullopt;
  std::optional<xText> out;
  if (type != None) {
    char* typeName = XGetAtomName(c.d, type);
    out = xText{typeName ? typeName : "", format == 8 && data ? std::string(reinterpret_cast<char*>(data), n) : ""};
    if (typeName) XFree(typeName);
  }
  if (data) XFree(data);
  return out;
}

std::shared_ptr<gui::Pixels> grabScreen(gui::Rect r) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  XImage* img = XGetImage(d, DefaultRootWindow(d), r.min.x, r.min.y, unsigned(r.width()), unsigned(r.height()),
                          AllPlanes, ZPixmap);
  std::shared_ptr<gui::Pixels> px;
  if (img) {
    px = gui::Pixels::make(r.size(), gui::PixelFormat::ARGB32);
    // Keeps the low 24 bits of each pixel and sets the alpha to opaque: 0x00123456 becomes
    // 0xff123456.
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x) px->row(y)[x] = 0xff000000u | uint32_t(XGetPixel(img, x, y) & 0xffffff);
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return px;
}

namespace {
// Declared here because the two public wrappers come before the definition.
bool drop(unsigned long target, int x, int y, const std::vector<std::string>& uris, std::string* why, bool held);
}  // namespace

bool xdndDrop(unsigned long target, int x, int y, const std::vector<std::string>& uris, std::string* why) {
  return drop(target, x, y, uris, why, false);
}

bool xdndDragHeld(unsigned long target, int x, int y, const std::vector<std::string>& uris, std::string* why) {
  return drop(target, x, y, uris, why, true);
}

namespace {

bool drop(unsigned long target, int x, int y, const std::vector<std::string>& uris, std::string* why, bool held) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    *why = "no display";
    return false;
  }
  Atoms a(d);
  // Stands for the drag source in each message: the target sends its replies to this window, and
  // it owns the selection.
  Window src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  if (held) {
    // As a file manager's drag: the source holds the pointer, so the
    // pointer's way to the drop point reaches no other window.
    XMapWindow(d, src);
    XSync(d, False);
    // A grab fails until the window is viewable, and mapping takes effect at some later moment, so
    // it is tried up to 100 times, 20 ms apart, about two seconds.
    for (int i = 0; i < 100; ++i) {
      if (XGrabPointer(d, src, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                       GrabModeAsync, None, None, CurrentTime) == GrabSuccess)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
  }
  // Ownership comes before the first message, so that a target asking for the data early already
  // finds an owner.
  XSetSelectionOwner(d, a.selection, src, CurrentTime);
  std::string data;
  for (auto& u : uris) data += u + "\r\n";

  // The top byte of the second value is the protocol version, 5. Its lowest bit is clear, which
  // tells the target that the offered types stand in the message itself, here just one.
  send(d, target, a.enter, long(src), 5L << 24, long(a.uriList), 0, 0);
  // The root point is packed into one value, x in the high 16 bits: (300, 200) becomes 0x012C00C8.
  send(d, target, a.position, long(src), 0, (long(x) << 16) | long(y), CurrentTime, long(a.copy));

  bool accepted = false, dropped = false, finished = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!finished && std::chrono::steady_clock::now() < end) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ClientMessage && Atom(ev.xclient.message_type) == a.status) {
        accepted = ev.xclient.data.l[1] & 1;
        if (!accepted) {
          *why = "target refused the drop";
          send(d, target, a.leave, long(src), 0, 0, 0, 0);
          goto out;
        }
        // A target may send more than one status; the drop goes out for the first that accepts.
        if (!dropped) {
          send(d, target, a.drop, long(src), 0, CurrentTime, 0, 0);
          dropped = true;
        }
      } else if (ev.type == SelectionRequest) {
        XSelectionRequestEvent& r = ev.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        // None as the property tells the requestor that the conversion was refused, and it stays
        // so for targets other than the URI list.
        reply.xselection.property = None;
        if (r.target == a.uriList) {
          // Older requestors may leave the property unset; by convention the target atom then
          // names it. The data has to be stored before the notify goes out, since the requestor
          // reads it on that event.
          Atom prop = r.property != None ? r.property : r.target;
          XChangeProperty(d, r.requestor, prop, r.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
          reply.xselection.property = prop;
        }
        XSendEvent(d, r.requestor, False, NoEventMask, &reply);
        XFlush(d);
      } else if (ev.type == ClientMessage && Atom(ev.xclient.message_type) == a.finished) {
        finished = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The caller's string must be empty on entry for the timeout reason to be written.
  if (!finished && why->empty()) *why = accepted ? "no XdndFinished" : "no XdndStatus";
out:
  if (held) XUngrabPointer(d, CurrentTime);
  XDestroyWindow(d, src);
  XCloseDisplay(d);
  return finished;
}

}  // namespace

}  // namespace guitest
