/* A small X11 helper for the window tests, acting as a window manager or
 * a user would:
 *   xwin close TITLE      asks the top-level window titled TITLE to close
 *                         (WM_DELETE_WINDOW), as a title bar's button does
 *   xwin key TITLE KEY    sends a key press and release (a keysym name such
 *                         as Return or Escape) to that window
 *   xwin list             prints the titles of the top-level windows
 *   xwin geometry TITLE   prints the window's client area in root
 *                         coordinates and its frame extents, as
 *                         "x y width height left right top bottom"; the
 *                         window may sit inside a window manager's frame
 * Exit status 2 when no such window exists. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char* title_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data) {
    return (char*)data;
  }
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) return name;
  return NULL;
}

static Window find(Display* d, const char* title, int list) {
  Window root = DefaultRootWindow(d), parent, *kids = NULL, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
    char* t = title_of(d, kids[i]);
    if (!t) continue;
    if (list) printf("%s\n", t);
    if (title && strcmp(t, title) == 0) found = kids[i];
    XFree(t);
  }
  if (kids) XFree(kids);
  return found;
}

/* The client window titled TITLE, also when a window manager has put it
 * into a frame of its own (a child of a child of the root). */
static Window find_deep(Display* d, Window parent, const char* title, int depth) {
  Window root, up, *kids = NULL, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(d, parent, &root, &up, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* t = title_of(d, kids[i]);
    if (t && strcmp(t, title) == 0) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) found = kids[i];
    }
    if (t) XFree(t);
    if (!found && depth > 0) found = find_deep(d, kids[i], title, depth - 1);
  }
  if (kids) XFree(kids);
  return found;
}

static int print_geometry(Display* d, const char* title) {
  Window w = find_deep(d, DefaultRootWindow(d), title, 3);
  if (!w) return 2;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return 2;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  long extents[4] = {0, 0, 0, 0};
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type, &format,
                         &n, &after, &data) == Success && data && n == 4) {
    for (int i = 0; i < 4; ++i) extents[i] = ((long*)data)[i];
  }
  if (data) XFree(data);
  printf("%d %d %d %d %ld %ld %ld %ld\n", x, y, a.width, a.height, extents[0], extents[1], extents[2], extents[3]);
  return 0;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xwin: cannot open display\n");
    return 1;
  }
  if (argc == 2 && strcmp(argv[1], "list") == 0) {
    find(d, NULL, 1);
    return 0;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: xwin close TITLE | xwin key TITLE KEY | xwin geometry TITLE | xwin list\n");
    return 1;
  }
  if (strcmp(argv[1], "geometry") == 0) return print_geometry(d, argv[2]);
  Window w = find(d, argv[2], 0);
  if (!w) return 2;
  if (strcmp(argv[1], "close") == 0) {
    XEvent e = {0};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
  } else if (strcmp(argv[1], "key") == 0 && argc == 4) {
    KeySym sym = XStringToKeysym(argv[3]);
    if (sym == NoSymbol) return 1;
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XEvent e = {0};
    e.xkey.display = d;
    e.xkey.window = w;
    e.xkey.root = DefaultRootWindow(d);
    e.xkey.same_screen = True;
    e.xkey.keycode = XKeysymToKeycode(d, sym);
    e.xkey.time = CurrentTime;
    e.type = KeyPress;
    XSendEvent(d, w, True, KeyPressMask, &e);
    e.type = KeyRelease;
    XSendEvent(d, w, True, KeyReleaseMask, &e);
  } else {
    return 1;
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
