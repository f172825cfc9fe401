/*
 * Holds the X clipboard on a connection of its own and hands its text to other clients. The
 * constructor opens the display and makes a 1×1 window to own the selection. Take makes that
 * window the owner, and Serve answers the requests queued since, so Serve must be called
 * repeatedly while the test waits. The other methods are usable only once Ok() is true.
 */
#include "XClipboardOwner.h"

#include <X11/Xlib.h>

namespace x11test {

struct XClipboardOwner::Impl {
  std::string text;
  Display* dpy = nullptr;
  Window window = 0;
  Atom clipboard = 0, utf8 = 0;
};

XClipboardOwner::XClipboardOwner(const std::string& AText) : m_impl(std::make_unique<Impl>()) {
  m_impl->text = AText;
  m_impl->dpy = XOpenDisplay(nullptr);
  if (!m_impl->dpy) return;
  m_impl->window = XCreateSimpleWindow(m_impl->dpy, DefaultRootWindow(m_impl->dpy), 0, 0, 1, 1, 0, 0, 0);
  m_impl->clipboard = XInternAtom(m_impl->dpy, "CLIPBOARD", False);
  m_impl->utf8 = XInternAtom(m_impl->dpy, "UTF8_STRING", False);
}

XClipboardOwner::~XClipboardOwner() {
  if (m_impl->dpy) XCloseDisplay(m_impl->dpy);
}

// The window stays 0 whenever the display could not be opened.
bool XClipboardOwner::Ok() const { return m_impl->window != 0; }

bool XClipboardOwner::Take() {
  XSetSelectionOwner(m_impl->dpy, m_impl->clipboard, m_impl->window, CurrentTime);
  return Owns();
}

bool XClipboardOwner::Owns() { return XGetSelectionOwner(m_impl->dpy, m_impl->clipboard) == m_impl->window; }

void XClipboardOwner::Serve() {
  Display* dpy = m_impl->dpy;
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    // Events other than selection requests are read and dropped.
    if (ev.type != SelectionRequest) continue;
    const XSelectionRequestEvent& r = ev.xselectionrequest;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    // A property of 0 in the reply tells the requestor the conversion was refused; only
    // UTF8_STRING with a property gets the text.
    reply.xselection.property = 0;
    if (r.target == m_impl->utf8 && r.property != 0) {
      XChangeProperty(dpy, r.requestor, r.property, m_impl->utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(m_impl->text.data()), int(m_impl->text.size()));
      reply.xselection.property = r.property;
    }
    // Flushed at once, so the requestor gets its answer without waiting for a later call.
    XSendEvent(dpy, r.requestor, False, 0, &reply);
    XFlush(dpy);
  }
}

}  // namespace x11test
