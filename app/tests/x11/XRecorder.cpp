/*
 * Opens a connection of its own to the X server, creates and maps a window, and has a background
 * thread turn the key events that reach it into text held under m_lock. It also offers one-shot
 * requests, each on a short-lived connection. The constructor finishes mapping, the focus move
 * and, for Keys::Grab, the grab before it starts the thread. From then on Loop reads the display's
 * events, while Text, WaitFor and CaughtUp read the shared state from the test's thread. CaughtUp
 * sends a numbered ClientMessage from a second connection and waits until Loop reports that
 * number. EndGrabIn and the destructor wake Loop's poll through an eventfd, so it recomputes its
 * timeout or stops.
 */
#include "XRecorder.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace x11test {

struct XRecorder::Impl {
  Display* dpy = nullptr;
  int wake = -1;
  bool inner = false;
  Atom mark = 0;  // the message CaughtUp sends
  // Numbers each CaughtUp call, starting at 1, so a waiter can tell its own mark from earlier
  // ones.
  std::atomic<uint64_t> marksSent{0};
};

namespace {

// How long a window with an inner key window takes to move the focus on.
constexpr int kInnerFocusDelayMs = 100;

}  // namespace

XRecorder::XRecorder(const std::string& ATitle, bool AUtf8Title, Keys AKeys) : m_impl(std::make_unique<Impl>()) {
  // The display is used from Loop's thread and, in the destructor, from the owning thread, so Xlib
  // must be made thread-aware before the connection opens.
  XInitThreads();
  Display* dpy = XOpenDisplay(nullptr);
  // Without a server m_window stays 0, so Ok() is false, no thread starts, and the destructor
  // neither joins nor closes a display.
  if (!dpy) return;
  m_impl->dpy = dpy;
  // Nonblocking, so Loop's read after a wake can never hang.
  m_impl->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_impl->inner = AKeys == Keys::Inner;
  m_impl->mark = XInternAtom(dpy, "_SORVEX_TEST_MARK", False);
  const int screen = DefaultScreen(dpy);
  ::Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 10, 10, 300, 200, 0,
                                 BlackPixel(dpy, screen), WhitePixel(dpy, screen));
  // Set before mapping so the window manager never manages or reparents the window.
  if (AKeys == Keys::Grab) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    XChangeWindowAttributes(dpy, w, CWOverrideRedirect, &attrs);
  }
  ::Window keys = w;
  // The outer window selects no KeyPressMask here, so keys delivered to it are dropped; it watches
  // focus so Loop can pass the focus back down.
  if (m_impl->inner) {
    keys = XCreateSimpleWindow(dpy, w, 0, 0, 300, 200, 0, BlackPixel(dpy, screen), WhitePixel(dpy, screen));
    XSelectInput(dpy, keys, KeyPressMask);
    XMapWindow(dpy, keys);
    XSelectInput(dpy, w, StructureNotifyMask | FocusChangeMask);
  } else {
    XSelectInput(dpy, w, KeyPressMask | StructureNotifyMask | FocusChangeMask);
  }
  XStoreName(dpy, w, ATitle.c_str());
  if (AUtf8Title) {
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                    XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(ATitle.data()),
                    static_cast<int>(ATitle.size()));
  }
  XMapRaised(dpy, w);
  // Viewable before anyone tries to give it the focus.
  for (XEvent ev;;) {
    // Blocks until the server reports the map; other structure events such as ConfigureNotify are
    // read and skipped.
    XWindowEvent(dpy, w, StructureNotifyMask, &ev);
    if (ev.type == MapNotify) break;
  }
  if (m_impl->inner) {
    XSetInputFocus(dpy, keys, RevertToParent, CurrentTime);
    XSync(dpy, False);
  }
  if (AKeys == Keys::Grab) {
    // As a menu takes the keyboard once it is shown; another client's grab
    // would make this no menu of the kind asked for.
    if (XGrabKeyboard(dpy, w, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) return;
    m_grabbing = true;
  }
  m_window = w;
  m_keyWindow = keys;
  // Started last, because Loop reads m_window, m_keyWindow and m_grabbing without a lock.
  m_thread = std::thread([this] { Loop(); });
}

XRecorder::~XRecorder() {
  if (m_thread.joinable()) {
    // Set before the wake so the loop sees it at its next check rather than waiting on poll again.
    m_stop = true;
    uint64_t one = 1;
    if (write(m_impl->wake, &one, sizeof one) < 0) {
    }
    m_thread.join();
  }
  if (m_impl->dpy) {
    if (m_window) XDestroyWindow(m_impl->dpy, m_window);
    XCloseDisplay(m_impl->dpy);
  }
  if (m_impl->wake >= 0) close(m_impl->wake);
}

void XRecorder::Loop() {
  Display* dpy = m_impl->dpy;
  using Clock = std::chrono::steady_clock;
  constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point moveFocusAt = kNever;  // when the focus goes on to the inner window
  while (!m_stop) {
    // The inner-window focus move was deferred; for example, FocusIn at time t moves the focus at
    // t+100 ms, and poll's timeout is sized to wake by then.
    if (moveFocusAt != kNever && Clock::now() >= moveFocusAt) {
      moveFocusAt = kNever;
      XSetInputFocus(dpy, m_keyWindow, RevertToParent, CurrentTime);
      XFlush(dpy);
    }
    Clock::time_point grabEnd;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Copied under the lock because EndGrabIn writes m_grabEnd from another thread; without a
      // grab the deadline is ignored.
      grabEnd = m_grabbing ? m_grabEnd : kNever;
    }
    if (grabEnd != kNever && Clock::now() >= grabEnd) {
      XUngrabKeyboard(dpy, CurrentTime);
      XSync(dpy, False);
      std::lock_guard<std::mutex> hold(m_lock);
      m_grabbing = false;
      grabEnd = kNever;
    }
    // Events Xlib has already read into its queue do not show on the socket, so the queue is
    // drained before poll waits.
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        continue;
      }
      if (ev.type == ClientMessage && ev.xclient.message_type == m_impl->mark) {
        std::lock_guard<std::mutex> hold(m_lock);
        // Marks can arrive out of order; keeping the largest means a waiter for mark 3 is also
        // released by mark 4.
        m_markSeen = std::max<uint64_t>(m_markSeen, static_cast<uint64_t>(ev.xclient.data.l[0]));
        m_caughtUp.notify_all();
        continue;
      }
      // The window itself got the focus (not through its inner window).
      if (m_impl->inner && ev.type == FocusIn && ev.xfocus.window == m_window && ev.xfocus.mode == NotifyNormal &&
          (ev.xfocus.detail == NotifyAncestor || ev.xfocus.detail == NotifyNonlinear ||
           ev.xfocus.detail == NotifyInferior)) {
        // NotifyVirtual and NotifyNonlinearVirtual are left out because in those cases the focus
        // went through this window to the inner one.
        moveFocusAt = Clock::now() + std::chrono::milliseconds(kInnerFocusDelayMs);
        continue;
      }
      if (ev.type != KeyPress) continue;
      char buf[16];
      KeySym sym = 0;
      // Applies the current group and modifiers; n is the byte count, at most 16, and is 0 for
      // keys such as Shift.
      int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
      std::string got;
      if (sym == XK_Return && (ev.xkey.state & ControlMask))
        got = "\n";  // what Ctrl+Return means on the US layout
      else if (n > 0)
        got.assign(buf, static_cast<size_t>(n));
      else if (!IsModifierKey(sym))
        got = "?";
      std::lock_guard<std::mutex> hold(m_lock);
      // Only keys that produced text move the times; m_firstKey is set when the text is empty,
      // that is, on the first key after Clear.
      if (!got.empty()) {
        m_lastKey = std::chrono::steady_clock::now();
        if (m_text.empty()) m_firstKey = m_lastKey;
      }
      m_text += got;
    }
    // -1: with no deadline, poll sleeps until X traffic or a wake.
    int timeout = -1;
    const Clock::time_point next = std::min(moveFocusAt, grabEnd);
    // Adding 1 rounds up, so poll does not return just before the deadline and loop without
    // acting; for example, 99.6 ms left casts to 99 and becomes 100. A past deadline gives 0.
    if (next != kNever)
      timeout = int(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1));
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {m_impl->wake, POLLIN, 0}};
    poll(fds, 2, timeout);
    // Reading resets the eventfd counter; without the read, every later poll would return at once.
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;  // woken: taken, so that the next wait waits
      if (read(m_impl->wake, &count, sizeof count) < 0) {
      }
    }
  }
}

std::string XRecorder::Text() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_text;
}

std::chrono::steady_clock::time_point XRecorder::FirstKeyTime() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_firstKey;
}

std::chrono::steady_clock::time_point XRecorder::LastKeyTime() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_lastKey;
}

void XRecorder::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_text.clear();
}

bool XRecorder::WaitFor(const std::string& AExpected, int ATimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  // Compares the whole text every 2 ms, so an extra character keeps it unequal until the timeout.
  while (Text() != AExpected) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

namespace {

template <typename F>
bool WithDisplay(F AFn) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  bool result = AFn(dpy);
  // Waits until the server has processed the requests, so a focus or lock change is in effect when
  // the helper returns.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return result;
}

}  // namespace

bool XRecorder::CaughtUp(int ATimeoutMs) {
  // Without a window there is no Loop to see the mark.
  if (!m_window) return false;
  // A message sent to the window now comes to it after every event the
  // server had for it before.
  const uint64_t mark = ++m_impl->marksSent;
  const bool sent = WithDisplay([&](Display* dpy) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = m_window;
    ev.xclient.message_type = m_impl->mark;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(mark);
    // With an empty event mask, the server delivers the event to the client that created the
    // window, that is, this recorder's own connection, which Loop reads.
    return XSendEvent(dpy, m_window, False, NoEventMask, &ev) != 0;
  });
  if (!sent) return false;
  std::unique_lock<std::mutex> hold(m_lock);
  // The predicate also covers a mark that Loop saw before this wait began.
  return m_caughtUp.wait_for(hold, std::chrono::milliseconds(ATimeoutMs), [&] { return m_markSeen >= mark; });
}

void XRecorder::EndGrabIn(int AMs) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Only takes effect while m_grabbing is true; Loop ends the grab once this time has passed.
    m_grabEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
  }
  // The loop sets its wait anew.
  uint64_t one = 1;
  if (write(m_impl->wake, &one, sizeof one) < 0) {
  }
}

void SetCapsLock(bool AOn) {
  WithDisplay([&](Display* d) {
    // Changes only the Lock bit of the locked modifiers, turning it on or off as AOn says.
    return XkbLockModifiers(d, XkbUseCoreKbd, LockMask, AOn ? LockMask : 0) != 0;
  });
}

bool CapsLock() {
  return WithDisplay([](Display* d) {
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  });
}

void FocusNothing() {
  WithDisplay([](Display* d) {
    XSetInputFocus(d, None, RevertToNone, CurrentTime);
    return true;
  });
}

void FocusInPlace(unsigned long AWindow) {
  WithDisplay([&](Display* d) {
    XSetInputFocus(d, AWindow, RevertToParent, CurrentTime);
    return true;
  });
}

void FocusFollowsPointer() {
  WithDisplay([](Display* d) {
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    return true;
  });
}

// Stays 0 when no display opens.
unsigned long FocusedWindow() {
  unsigned long focus = 0;
  WithDisplay([&](Display* d) {
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    focus = w;
    return true;
  });
  return focus;
}

void RequestDock(unsigned long AWindow) {
  WithDisplay([&](Display* d) {
    const ::Window tray = XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False));
    // No tray owns the selection, so nothing is sent; RequestDock ignores the result.
    if (!tray) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = tray;
    ev.xclient.message_type = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = 0;  // dock request
    ev.xclient.data.l[2] = long(AWindow);
    XSendEvent(d, tray, False, NoEventMask, &ev);
    return true;
  });
}

bool SetKeyboardLayout(const std::string& AArgs) {
  // Runs through the shell, so AArgs is split into words as the shell splits them.
  return std::system(("setxkbmap " + AArgs).c_str()) == 0;
}

}  // namespace x11test
