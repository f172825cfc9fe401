#include "XDesktop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <unordered_map>

namespace x11 {

struct Connection {
  Display* dpy = nullptr;
  Window root = 0;
  XkbDescPtr xkb = nullptr;

  // Following the keyboard (FollowFocus): the top-level windows whose focus
  // we hear of, and the ones that had the focus, the latest first, each
  // with whether the focus was last on one of its inner windows rather than
  // on the top-level window itself.
  struct Focused {
    Window top;
    bool inner;
  };
  bool following = false;
  std::vector<Window> watched;
  std::vector<Focused> focusOrder;
  // The top-level window the focus entered last, kept when it is gone.
  Window lastFocusTop = 0;

  // The program's own windows: the resource ids the server gave its client
  // (SetOwnClient); no mask, no own windows.
  unsigned long ownBase = 0;
  unsigned long ownMask = 0;

  // What a round (XDesktop::Round) has read, for its other calls: the
  // window manager, the windows' parents, the screen's size. Outside a
  // round every call reads anew.
  int rounds = 0;
  struct Wm {
    bool known = false;
    Window check = 0;  // its check window; 0 when none runs
    std::vector<Atom> supported;
  } wm;
  std::unordered_map<Window, Window> parents;
  bool rootKnown = false;
  int rootWidth = 0, rootHeight = 0;

  // The client window of each top-level window looked at (itself where
  // none carries WM_STATE), kept while following: the root's events tell
  // when a top-level window goes or a window enters or leaves one, which
  // is when the answer may change.
  std::unordered_map<Window, Window> clients;

  ~Connection() {
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    if (dpy) XCloseDisplay(dpy);
  }
  Atom Intern(const char* AName) { return XInternAtom(dpy, AName, False); }
  // The keyboard map as it is now (layouts may change between cards).
  bool RefreshMap() {
    XkbDescPtr fresh = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!fresh) return xkb != nullptr;
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    xkb = fresh;
    return true;
  }
  // What a round read is forgotten as it begins and ends.
  void ForgetRound() {
    wm = {};
    parents.clear();
    rootKnown = false;
  }
};

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The window that has the input focus (None, PointerRoot or a window).
Window FocusOf(Display* ADisplay) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(ADisplay, &focus, &revert);
  return focus;
}

void SleepMs(int64_t AMs) {
  if (AMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

// Requests on windows that may vanish at any time fail with an X error,
// which by default ends the process; the trap swallows them instead. The
// error of a request with a reply comes with its reply, so a trap around
// such requests only needs to last until they return. One around requests
// without a reply (selecting events, moving the focus) waits at its end
// until the server has answered them all: the one round trip of its
// operation.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

class ErrorTrap {
 public:
  enum Requests { WithReplies, WithoutReplies };
  explicit ErrorTrap(Display* ADpy, Requests ARequests = WithReplies)
      : m_dpy(ADpy), m_sync(ARequests == WithoutReplies), m_old(XSetErrorHandler(IgnoreError)) {}
  ~ErrorTrap() {
    if (m_sync) XSync(m_dpy, False);
    XSetErrorHandler(m_old);
  }
  // Requests without a reply follow: the end waits for them.
  void WithoutReply() { m_sync = true; }

 private:
  Display* m_dpy;
  bool m_sync;
  XErrorHandler m_old;
};

// A property's items, when it has the type and item size asked for: the
// one fetch both readers below share.
template <class Item, int Format>
std::vector<Item> FetchProperty(Connection& AConn, Window AWindow, Atom AProperty, Atom AType) {
  std::vector<Item> items;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(AConn.dpy);
  if (XGetWindowProperty(AConn.dpy, AWindow, AProperty, 0, 1 << 16, False, AType, &type, &format,
                         &count, &after, &data) == Success &&
      data && type == AType && format == Format) {
    // Xlib hands 32-bit items over as longs, 8-bit ones as bytes.
    auto* values = reinterpret_cast<const Item*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

// A property of 32-bit items (windows, atoms) as a list.
std::vector<unsigned long> ListProperty(Connection& AConn, Window AWindow, Atom AProperty,
                                        Atom AType) {
  return FetchProperty<unsigned long, 32>(AConn, AWindow, AProperty, AType);
}

std::string ByteProperty(Connection& AConn, Window AWindow, Atom AProperty, Atom AType) {
  const std::vector<char> bytes = FetchProperty<char, 8>(AConn, AWindow, AProperty, AType);
  return std::string(bytes.begin(), bytes.end());
}

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string Utf8To16(const std::string& AText) {
  std::u16string out;
  size_t i = 0;
  while (i < AText.size()) {
    const auto b = static_cast<unsigned char>(AText[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= AText.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(AText[i + k]);
      ok = (c >> 6) == 2;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

bool Contains(const std::vector<Window>& AList, Window AWindow) {
  return std::find(AList.begin(), AList.end(), AWindow) != AList.end();
}

// The window manager, as far as it runs: one that has gone leaves its
// properties on the root, but its check window (which names itself) is
// gone. The one answer every caller takes, read once per round.
const Connection::Wm& WmOf(Connection& AConn) {
  if (AConn.rounds > 0 && AConn.wm.known) return AConn.wm;
  Connection::Wm wm;
  wm.known = true;
  const Atom checkAtom = AConn.Intern("_NET_SUPPORTING_WM_CHECK");
  const auto check = ListProperty(AConn, AConn.root, checkAtom, XA_WINDOW);
  if (!check.empty() && check[0]) {
    const auto own = ListProperty(AConn, check[0], checkAtom, XA_WINDOW);
    if (!own.empty() && own[0] == check[0]) {
      wm.check = check[0];
      wm.supported = ListProperty(AConn, AConn.root, AConn.Intern("_NET_SUPPORTED"), XA_ATOM);
    }
  }
  AConn.wm = std::move(wm);
  return AConn.wm;
}

// Whether a window manager runs that supports AAtom.
bool WmSupports(Connection& AConn, const char* AAtom) {
  const Connection::Wm& wm = WmOf(AConn);
  return wm.check && Contains(wm.supported, AConn.Intern(AAtom));
}

// Whether a window manager runs that keeps _NET_ACTIVE_WINDOW.
bool WmKeepsActiveWindow(Connection& AConn) { return WmSupports(AConn, "_NET_ACTIVE_WINDOW"); }

void SendToWm(Connection& AConn, Window AWindow, const char* AMessage, long A0, long A1, long A2) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = AWindow;
  ev.xclient.message_type = AConn.Intern(AMessage);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = A0;
  ev.xclient.data.l[1] = A1;
  ev.xclient.data.l[2] = A2;
  XSendEvent(AConn.dpy, AConn.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(AConn.dpy);
}

bool IsOwn(Connection& AConn, Window AWindow) {
  return AConn.ownMask && AWindow && (AWindow & ~AConn.ownMask) == AConn.ownBase;
}

// The parent of a window; 0 for the root or an unknown window. A round
// asks once for each window.
Window ParentOf(Connection& AConn, Window AWindow) {
  if (AWindow == 0 || AWindow == AConn.root) return 0;
  if (AConn.rounds > 0) {
    const auto known = AConn.parents.find(AWindow);
    if (known != AConn.parents.end()) return known->second;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  {
    ErrorTrap trap(AConn.dpy);
    if (!XQueryTree(AConn.dpy, AWindow, &root, &parent, &children, &count)) parent = 0;
  }
  if (children) XFree(children);
  if (AConn.rounds > 0) AConn.parents[AWindow] = parent;
  return parent;
}

// The child of the root that contains AWindow; 0 for the root or an unknown
// window.
Window TopOf(Connection& AConn, Window AWindow) {
  for (Window w = AWindow; w != 0 && w != AConn.root;) {
    const Window parent = ParentOf(AConn, w);
    if (parent == AConn.root) return w;
    w = parent;
  }
  return 0;
}

// The outermost window of our own that contains AWindow (AWindow itself
// or one of its ancestors): where keys for AWindow would reach us. 0 when
// none does.
Window OwnAround(Connection& AConn, Window AWindow) {
  if (!AConn.ownMask) return 0;
  Window own = 0;
  for (Window w = AWindow; w != 0 && w != AConn.root; w = ParentOf(AConn, w))
    if (IsOwn(AConn, w)) own = w;
  return own;
}

// The client window a top-level window stands for. Under a reparenting
// window manager the top-level window is the manager's frame, which has no
// title of its own; the client is the window inside it that carries
// WM_STATE (set by the manager on every window it manages). Without a
// window manager nothing carries it and the top-level window is the client.
// A frame holds many windows of the manager's own (openbox puts dozens
// around each client), so the answer is kept while the root's events can
// tell when it changes.
Window ClientOf(Connection& AConn, Window ATop) {
  if (AConn.following) {
    const auto known = AConn.clients.find(ATop);
    if (known != AConn.clients.end()) return known->second;
  }
  const Atom wmState = AConn.Intern("WM_STATE");
  Window client = ATop;
  ErrorTrap trap(AConn.dpy);
  // Breadth first: the client is a direct child of the frame, or a little
  // deeper under some managers.
  std::vector<Window> level{ATop};
  for (int depth = 0; depth < 4 && !level.empty() && client == ATop; ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const bool has = XGetWindowProperty(AConn.dpy, w, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                                          &count, &after, &data) == Success &&
                       type != None;
      if (data) XFree(data);
      if (has) {
        client = w;
        break;
      }
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (XQueryTree(AConn.dpy, w, &root, &parent, &children, &n) && children) {
        next.insert(next.end(), children, children + n);
        XFree(children);
      }
    }
    level = std::move(next);
  }
  // A window that is its own client stays so without a window manager. Under
  // one it may be a frame whose client has no WM_STATE yet (the manager
  // sets it a moment after it reparents): that answer is not kept.
  if (AConn.following && (client != ATop || !WmOf(AConn).check)) AConn.clients[ATop] = client;
  return client;
}

// The top-level window under the pointer; 0 over the bare root.
Window PointerTop(Connection& AConn) {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(AConn.dpy, AConn.root, &root, &child, &rootX, &rootY, &x, &y, &mask)) return 0;
  return child;
}

// Where a window stands in its parent, with its border: one request (its
// attributes would be two).
struct Geometry {
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0;
};
bool GeometryOf(Connection& AConn, Window AWindow, Geometry& AGeometry) {
  Window root = 0;
  unsigned depth = 0;
  ErrorTrap trap(AConn.dpy);
  return XGetGeometry(AConn.dpy, AWindow, &root, &AGeometry.x, &AGeometry.y, &AGeometry.width, &AGeometry.height,
                      &AGeometry.border, &depth) != 0;
}

bool RootSize(Connection& AConn, int& AWidth, int& AHeight) {
  if (AConn.rounds == 0 || !AConn.rootKnown) {
    Geometry root;
    if (!GeometryOf(AConn, AConn.root, root)) return false;
    AConn.rootWidth = static_cast<int>(root.width);
    AConn.rootHeight = static_cast<int>(root.height);
    AConn.rootKnown = AConn.rounds > 0;
  }
  AWidth = AConn.rootWidth;
  AHeight = AConn.rootHeight;
  return true;
}

// Whether a user could be typing into AClient, a client window (under a
// window manager the window inside its frame, else a top-level window):
// mapped, neither a menu or tooltip nor off the screen (where window
// managers keep windows of their own), not the window manager's own window,
// and not the desktop's background or a panel. A text for any other
// window is lost: keys on the desktop select icons, and Return opens one.
bool Typable(Connection& AConn, Window AClient) {
  if (AClient == 0 || AClient == AConn.root) return false;
  const Window top = TopOf(AConn, AClient);
  if (!top) return false;
  const Window check = WmOf(AConn).check;
  if (check && (AClient == check || top == check)) return false;
  XWindowAttributes client;
  Geometry frame;
  {
    ErrorTrap trap(AConn.dpy);
    if (!XGetWindowAttributes(AConn.dpy, AClient, &client)) return false;
    if (client.map_state != IsViewable || client.c_class != InputOutput || client.override_redirect) return false;
  }
  if (top == AClient)
    frame = {client.x, client.y, unsigned(client.width), unsigned(client.height), unsigned(client.border_width)};
  else if (!GeometryOf(AConn, top, frame))
    return false;
  // Off the screen: not one pixel of the top-level window on the root.
  const int right = frame.x + int(frame.width + 2 * frame.border);
  const int bottom = frame.y + int(frame.height + 2 * frame.border);
  int width = 0, height = 0;
  if (!RootSize(AConn, width, height)) return false;
  if (right <= 0 || bottom <= 0 || frame.x >= width || frame.y >= height) return false;
  const Atom desktop = AConn.Intern("_NET_WM_WINDOW_TYPE_DESKTOP");
  const Atom dock = AConn.Intern("_NET_WM_WINDOW_TYPE_DOCK");
  for (unsigned long type : ListProperty(AConn, AClient, AConn.Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM))
    if (type == desktop || type == dock) return false;
  return true;
}

// The events this connection always wants of a window; the waits add
// theirs for their time and then go back to these.
long StandingMask(Connection& AConn, Window AWindow) {
  if (AWindow == AConn.root) return AConn.following ? SubstructureNotifyMask : NoEventMask;
  return Contains(AConn.watched, AWindow) ? FocusChangeMask : NoEventMask;
}

// Within ATrap, whose end waits for the server.
void Watch(Connection& AConn, Window AWindow, ErrorTrap& ATrap) {
  if (Contains(AConn.watched, AWindow)) return;
  ATrap.WithoutReply();  // it may be gone already
  XSelectInput(AConn.dpy, AWindow, FocusChangeMask);
  AConn.watched.push_back(AWindow);
}

void Forget(Connection& AConn, Window AWindow) {
  std::erase(AConn.watched, AWindow);
  std::erase_if(AConn.focusOrder, [&](const Connection::Focused& f) { return f.top == AWindow; });
}

// A window went, or entered or left a top-level window: the clients known
// may have changed, and so have the parents a round read.
void WindowMoved(Connection& AConn, Window AWindow) {
  AConn.parents.clear();
  std::erase_if(AConn.clients, [&](const auto& AEntry) {
    return AEntry.first == AWindow || AEntry.second == AWindow || AEntry.first == AEntry.second;
  });
}

// The focus came to AWindow (AInner: to one of its inner windows).
void NoteFocus(Connection& AConn, Window AWindow, bool AInner) {
  const Window top = TopOf(AConn, AWindow);
  if (!top) return;
  std::erase_if(AConn.focusOrder, [&](const Connection::Focused& f) { return f.top == top; });
  AConn.focusOrder.insert(AConn.focusOrder.begin(), {top, AInner || AWindow != top});
  AConn.lastFocusTop = top;
  // Only the last few ever matter.
  constexpr size_t kKept = 32;
  if (AConn.focusOrder.size() > kKept) AConn.focusOrder.resize(kKept);
}

// A top-level window we have just heard of. Its focus events come from now
// on; it may have taken the focus already, before we asked for them (a new
// window often takes it at once), which the focus as it is now tells.
void WatchNew(Connection& AConn, Window AWindow, ErrorTrap& ATrap) {
  Watch(AConn, AWindow, ATrap);
  const Window focus = FocusOf(AConn.dpy);
  if (focus != None && focus != PointerRoot && TopOf(AConn, focus) == AWindow) NoteFocus(AConn, focus, false);
}

// What an event tells of the keyboard's way: top-level windows coming and
// going, the focus entering one or moving inside it.
void NoteEvent(Connection& AConn, const XEvent& AEvent, ErrorTrap& ATrap) {
  switch (AEvent.type) {
    case CreateNotify:
      if (AEvent.xcreatewindow.parent == AConn.root) WatchNew(AConn, AEvent.xcreatewindow.window, ATrap);
      break;
    case ReparentNotify:
      WindowMoved(AConn, AEvent.xreparent.window);
      // Into the root (given back by a tray or a window manager), or away
      // from it (into a frame, whose own focus events tell from now on).
      if (AEvent.xreparent.parent == AConn.root) {
        WatchNew(AConn, AEvent.xreparent.window, ATrap);
      } else if (Contains(AConn.watched, AEvent.xreparent.window)) {
        Forget(AConn, AEvent.xreparent.window);
        ATrap.WithoutReply();
        XSelectInput(AConn.dpy, AEvent.xreparent.window, NoEventMask);
      }
      break;
    case DestroyNotify:
      WindowMoved(AConn, AEvent.xdestroywindow.window);
      Forget(AConn, AEvent.xdestroywindow.window);
      break;
    case FocusIn:
    case FocusOut: {
      const XFocusChangeEvent& f = AEvent.xfocus;
      // A keyboard grab taking and giving back the keyboard (an open menu)
      // moves nothing.
      if (!AConn.following || f.mode == NotifyGrab || f.mode == NotifyUngrab) break;
      if (f.type == FocusIn) {
        if (f.detail == NotifyPointer || f.detail == NotifyPointerRoot || f.detail == NotifyDetailNone) break;
        NoteFocus(AConn, f.window, f.detail == NotifyVirtual || f.detail == NotifyNonlinearVirtual);
      } else if (f.detail == NotifyInferior) {
        // Moved on into one of the window's inner windows, as toolkits do.
        NoteFocus(AConn, f.window, true);
      }
      break;
    }
    default:
      break;
  }
}

XkbStateRec KeyboardState(Connection& AConn) {
  XkbStateRec state{};
  XkbGetState(AConn.dpy, XkbUseCoreKbd, &state);
  return state;
}

}  // namespace

std::unique_ptr<XDesktop> XDesktop::Open(const std::string& ADisplay) {
  XInitThreads();
  auto conn = std::make_unique<Connection>();
  conn->dpy = XOpenDisplay(ADisplay.empty() ? nullptr : ADisplay.c_str());
  if (!conn->dpy) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(conn->dpy, &event, &error, &major, &minor)) return nullptr;
  int opcode = 0;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbQueryExtension(conn->dpy, &opcode, &event, &error, &major, &minor)) return nullptr;
  conn->root = DefaultRootWindow(conn->dpy);
  // The atoms the cards ask about, interned together now: Xlib keeps them,
  // where each would cost the first card a round trip of its own.
  const char* atoms[] = {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_ACTIVE_WINDOW",
                         "_NET_CLIENT_LIST_STACKING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP",
                         "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_NAME", "UTF8_STRING", "WM_STATE", "_NET_WM_STATE",
                         "_NET_WM_STATE_ABOVE", "_XKB_RULES_NAMES", "CLIPBOARD"};
  Atom interned[std::size(atoms)];
  XInternAtoms(conn->dpy, const_cast<char**>(atoms), int(std::size(atoms)), False, interned);
  // Our key events go through even while another client grabs the server.
  XTestGrabControl(conn->dpy, True);
  if (!conn->RefreshMap()) return nullptr;
  return std::unique_ptr<XDesktop>(new XDesktop(std::move(conn)));
}

std::unique_ptr<XDesktop> XDesktop::OpenBeside(_XDisplay* AOther) {
  // The name the other connection was opened by, as Xlib resolved it (the
  // -display given to Qt, else $DISPLAY at that time).
  const char* name = AOther ? XDisplayString(AOther) : nullptr;
  if (!name || !*name) return nullptr;
  return Open(name);
}

bool XDesktop::Reachable(const std::string& ADisplay) {
  xcb_connection_t* conn = xcb_connect(ADisplay.empty() ? nullptr : ADisplay.c_str(), nullptr);
  const bool ok = xcb_connection_has_error(conn) == 0;
  xcb_disconnect(conn);  // a failed connection is freed the same way
  return ok;
}

XDesktop::XDesktop(std::unique_ptr<Connection> AConn) : m_conn(std::move(AConn)) {}

XDesktop::~XDesktop() = default;

XDesktop::Round::Round(XDesktop& ADesktop) : m_desktop(ADesktop) {
  if (m_desktop.m_conn->rounds++ == 0) m_desktop.m_conn->ForgetRound();
}

XDesktop::Round::~Round() {
  if (--m_desktop.m_conn->rounds == 0) m_desktop.m_conn->ForgetRound();
}

void XDesktop::SetOwnClient(xcb_connection_t* AConnection) {
  Connection& c = *m_conn;
  const xcb_setup_t* setup = AConnection ? xcb_get_setup(AConnection) : nullptr;
  c.ownBase = setup ? setup->resource_id_base : 0;
  c.ownMask = setup ? setup->resource_id_mask : 0;
}

bool XDesktop::Own(WindowId AWindow) { return IsOwn(*m_conn, AWindow); }

WindowId XDesktop::ForegroundWindow() {
  Connection& c = *m_conn;
  const Window focus = FocusOf(c.dpy);
  // The reply came after every event the server had sent before it: what
  // is known of the windows is as new as the focus.
  if (c.following) ReadEvents();
  if (focus == None) return 0;
  // Where the keys go: into the window with the focus or, where the
  // keyboard follows the pointer, into the one under it.
  Window keys = focus;
  Window keysTop = 0;
  if (focus == PointerRoot) {
    keysTop = PointerTop(c);
    keys = keysTop ? ClientOf(c, keysTop) : 0;
  } else {
    keysTop = TopOf(c, focus);
  }
  if (!keysTop) return 0;
  // Keys into a window of ours: ours is in front, whatever the window
  // manager announces (it may announce a window before it moves the focus
  // there, or the reverse).
  if (const Window own = OwnAround(c, keys)) return own;
  Window target = 0;
  if (WmKeepsActiveWindow(c)) {
    // The window manager says which of the user's windows is active. None
    // is its answer while the keyboard is on a window of its own or on
    // nothing the user works in (openbox after a click on the empty
    // desktop), whatever holds the input focus. Where the focus is not in
    // the window it names (yet, or any more), the keys go where the focus
    // is, and so does the text.
    const auto active = ListProperty(c, c.root, c.Intern("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (active.empty() || !active[0]) return 0;
    target = TopOf(c, active[0]) == keysTop ? active[0] : ClientOf(c, keysTop);
  } else {
    target = ClientOf(c, keysTop);
  }
  return Typable(c, target) ? target : 0;
}

WindowId XDesktop::TopLevelOf(WindowId AWindow) { return TopOf(*m_conn, AWindow); }

bool XDesktop::TopLevelPosition(WindowId AWindow, int& AX, int& AY) {
  Connection& c = *m_conn;
  const Window top = TopLevelOf(AWindow);
  if (!top) return false;
  ErrorTrap trap(c.dpy);
  XWindowAttributes a;
  if (!XGetWindowAttributes(c.dpy, top, &a)) return false;
  AX = a.x;
  AY = a.y;
  return true;
}

bool XDesktop::SameTopLevel(WindowId A, WindowId B) {
  if (A == 0 || B == 0) return false;
  return A == B || TopLevelOf(A) == TopLevelOf(B);
}

std::u16string XDesktop::WindowTitle(WindowId AWindow, size_t AMaxUnits) {
  Connection& c = *m_conn;
  std::string utf8 = ByteProperty(c, AWindow, c.Intern("_NET_WM_NAME"), c.Intern("UTF8_STRING"));
  if (utf8.empty()) {
    ErrorTrap trap(c.dpy);
    XTextProperty prop{};
    if (XGetWMName(c.dpy, AWindow, &prop) && prop.value) {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(c.dpy, &prop, &list, &count) >= Success && count > 0 &&
          list)
        utf8 = list[0];
      if (list) XFreeStringList(list);
      XFree(prop.value);
    }
  }
  std::u16string title = Utf8To16(utf8);
  if (title.size() > AMaxUnits) {
    title.resize(AMaxUnits);
    if (!title.empty() && title.back() >= 0xD800 && title.back() <= 0xDBFF) title.pop_back();
  }
  return title;
}

WindowId XDesktop::WindowBelow(WindowId AWindow) {
  Connection& c = *m_conn;
  // A running window manager's list of its clients, bottom to top (one that
  // has gone may have left a list of windows that are gone or unframed).
  const auto stacking = WmOf(c).check
                            ? ListProperty(c, c.root, c.Intern("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)
                            : std::vector<unsigned long>{};
  if (!stacking.empty()) {
    auto it = std::find(stacking.begin(), stacking.end(), AWindow);
    if (it == stacking.end()) return 0;
    while (it != stacking.begin()) {
      --it;
      if (!IsOwn(c, *it) && Typable(c, *it)) return *it;
    }
    return 0;
  }
  // Else the root's children, bottom to top, by their clients.
  const Window top = TopLevelOf(AWindow);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> tops;
  if (top && XQueryTree(c.dpy, c.root, &root, &parent, &children, &count) && children)
    tops.assign(children, children + count);
  if (children) XFree(children);
  auto it = std::find(tops.begin(), tops.end(), top);
  while (it != tops.end() && it != tops.begin()) {
    --it;
    const Window client = ClientOf(c, *it);
    if (!IsOwn(c, client) && !IsOwn(c, *it) && Typable(c, client)) return client;
  }
  return 0;
}

WindowId XDesktop::TopLevelAt(int AX, int AY) {
  Connection& c = *m_conn;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  WindowId found = 0;
  if (XQueryTree(c.dpy, c.root, &root, &parent, &children, &count) && children) {
    ErrorTrap trap(c.dpy);  // a window may go away while we look
    // Bottom to top: the last one holding the point is the one seen there.
    for (unsigned i = count; i-- > 0 && !found;) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(c.dpy, children[i], &a) || a.map_state != IsViewable) continue;
      if (AX >= a.x && AY >= a.y && AX < a.x + a.width + 2 * a.border_width &&
          AY < a.y + a.height + 2 * a.border_width)
        found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

void XDesktop::Activate(WindowId AWindow) {
  Connection& c = *m_conn;
  if (WmKeepsActiveWindow(c)) {
    // Source 2: a pager's request, which window managers do not refuse.
    SendToWm(c, AWindow, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
    return;
  }
  ErrorTrap trap(c.dpy, ErrorTrap::WithoutReplies);
  XRaiseWindow(c.dpy, AWindow);
  XSetInputFocus(c.dpy, AWindow, RevertToParent, CurrentTime);
}

bool XDesktop::KeyboardFollowsPointer() { return FocusOf(m_conn->dpy) == PointerRoot; }

bool XDesktop::FollowPointer() {
  Connection& c = *m_conn;
  if (WmKeepsActiveWindow(c)) return false;
  XSetInputFocus(c.dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
  XFlush(c.dpy);
  return true;
}

namespace {

// Waits at most ATimeoutMs until ADone() holds, woken by the events that
// ARootMask on the root and AWindowMask on AWindow (when not 0) bring, and
// with AStepMs (when above 0) also every AStepMs: for what sends no event.
// The windows' standing masks come back afterwards.
template <typename F>
bool WaitWatching(XDesktop& ADesktop, Connection& c, Window AWindow, long ARootMask, long AWindowMask,
                  int ATimeoutMs, int AStepMs, F ADone) {
  {
    ErrorTrap trap(c.dpy, ErrorTrap::WithoutReplies);
    XSelectInput(c.dpy, c.root, StandingMask(c, c.root) | ARootMask);
    if (AWindow) XSelectInput(c.dpy, AWindow, StandingMask(c, AWindow) | AWindowMask);
  }
  const int64_t end = NowMs() + ATimeoutMs;
  bool done = false;
  for (;;) {
    if ((done = ADone())) break;
    const int64_t left = end - NowMs();
    if (left <= 0) break;
    // Events read along with the replies above are already queued.
    if (XQLength(c.dpy) == 0) {
      pollfd p{ConnectionNumber(c.dpy), POLLIN, 0};
      poll(&p, 1, static_cast<int>(AStepMs > 0 ? std::min<int64_t>(left, AStepMs) : left));
    }
    ADesktop.ReadEvents();
  }
  ErrorTrap trap(c.dpy, ErrorTrap::WithoutReplies);
  if (AWindow) XSelectInput(c.dpy, AWindow, StandingMask(c, AWindow));
  XSelectInput(c.dpy, c.root, StandingMask(c, c.root));
  return done;
}

}  // namespace

bool XDesktop::WaitKeyboardFree(int ATimeoutMs) {
  Connection& c = *m_conn;
  // A grab of our own succeeds only while no other client holds one; let
  // go at once, it is over before anything is typed.
  auto free = [&] {
    if (XGrabKeyboard(c.dpy, c.root, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) return false;
    XUngrabKeyboard(c.dpy, CurrentTime);
    XFlush(c.dpy);
    return true;
  };
  if (free()) return true;
  // Woken when a grab ends: the window with the focus gets the keyboard
  // back, and is told so. A grab on the window with the focus itself tells
  // nothing, so we also look again every little while.
  constexpr int kLookAgainMs = 100;
  const Window focus = FocusOf(c.dpy);
  const bool inWindow = focus != None && focus != PointerRoot && focus != c.root;
  return WaitWatching(*this, c, inWindow ? focus : 0, FocusChangeMask, FocusChangeMask, ATimeoutMs, kLookAgainMs,
                      free);
}

WindowId XDesktop::WaitForeground(WindowId AWindow, int ATimeoutMs, bool AInner) {
  Connection& c = *m_conn;
  WindowId seen = 0;
  auto arrived = [&] {
    seen = ForegroundWindow();
    if (!SameTopLevel(seen, AWindow)) return false;
    // A window manager may announce the active window before it moves the
    // input focus, and keys follow the focus.
    const Window focus = FocusOf(c.dpy);
    if (AInner) return focus != PointerRoot && focus != AWindow && SameTopLevel(focus, AWindow);
    return focus == PointerRoot || SameTopLevel(focus, AWindow);
  };
  // Woken by the changes that matter: the focus entering the window, the
  // window manager's active window changing.
  return WaitWatching(*this, c, AWindow, PropertyChangeMask, FocusChangeMask, ATimeoutMs, 0, arrived) ? seen : 0;
}

void XDesktop::FollowFocus() {
  Connection& c = *m_conn;
  if (c.following) return;
  c.following = true;
  // The root first: a window made while the others are looked up is told
  // of all the same.
  XSelectInput(c.dpy, c.root, StandingMask(c, c.root));
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(c.dpy, c.root, &root, &parent, &children, &count) && children) {
    ErrorTrap trap(c.dpy);
    for (unsigned i = 0; i < count; ++i) Watch(c, children[i], trap);
    XFree(children);
  }
  // Where the keyboard is now is the first thing known.
  const Window focus = FocusOf(c.dpy);
  if (focus != None && focus != PointerRoot) NoteFocus(c, focus, false);
}

int XDesktop::ConnectionFd() const { return ConnectionNumber(m_conn->dpy); }

void XDesktop::ReadEvents() {
  Connection& c = *m_conn;
  ErrorTrap trap(c.dpy);
  while (XPending(c.dpy)) {
    XEvent ev;
    XNextEvent(c.dpy, &ev);
    NoteEvent(c, ev, trap);
  }
}

WindowId XDesktop::LastFocused(bool* AInner) {
  Connection& c = *m_conn;
  if (AInner) *AInner = false;
  if (!c.following) return 0;
  // Everything the server has told up to now.
  XSync(c.dpy, False);
  ReadEvents();
  const bool wm = WmKeepsActiveWindow(c);
  for (const Connection::Focused& f : c.focusOrder) {
    // Under a window manager the top-level window is its frame, whose
    // client is the window that had the keyboard; without one they are the
    // same. Ours are passed over, and so is one the user cannot type into
    // (the desktop the user clicked last), for the one before it.
    const Window client = ClientOf(c, f.top);
    if (IsOwn(c, client) || IsOwn(c, f.top) || !Typable(c, client)) continue;
    // A window manager's frame always has the focus inside it, on the
    // client or deeper: there the flag tells nothing.
    if (wm) return client;
    if (AInner) *AInner = f.inner;
    return f.top;
  }
  return 0;
}

WindowId XDesktop::KeyboardLastIn() {
  Connection& c = *m_conn;
  if (!c.following) return 0;
  XSync(c.dpy, False);
  ReadEvents();
  return c.lastFocusTop;
}

bool XDesktop::KeyboardOnNoWindow() {
  Connection& c = *m_conn;
  const Window focus = FocusOf(c.dpy);
  return focus == None || focus == c.root;
}

void XDesktop::SetKeepAbove(WindowId AWindow, bool AOn) {
  Connection& c = *m_conn;
  if (!WmSupports(c, "_NET_WM_STATE_ABOVE")) return;
  SendToWm(c, AWindow, "_NET_WM_STATE", AOn ? 1 : 0,
           static_cast<long>(c.Intern("_NET_WM_STATE_ABOVE")), 0);
}

WindowId XDesktop::SelectionOwner(const char* ASelection) {
  Connection& c = *m_conn;
  return XGetSelectionOwner(c.dpy, c.Intern(ASelection));
}

void XDesktop::SyncConnection(xcb_connection_t* AConnection) {
  // A request with a reply: the server handles a connection's requests in
  // order, so once the reply is here everything before it is done.
  if (AConnection) std::free(xcb_get_input_focus_reply(AConnection, xcb_get_input_focus(AConnection), nullptr));
}

uint8_t XDesktop::XInputOpcode(xcb_connection_t* AConnection) {
  if (!AConnection) return 0;
  static const char kName[] = "XInputExtension";
  xcb_query_extension_reply_t* reply =
      xcb_query_extension_reply(AConnection, xcb_query_extension(AConnection, sizeof kName - 1, kName), nullptr);
  const uint8_t opcode = reply && reply->present ? reply->major_opcode : 0;
  std::free(reply);
  return opcode;
}

bool XDesktop::ReadButtonPress(const void* AEvent, uint8_t AXiOpcode, PointerPress& APress) {
  const auto* event = static_cast<const xcb_generic_event_t*>(AEvent);
  const uint8_t type = event->response_type & 0x7F;
  if (type == XCB_BUTTON_PRESS) {
    const auto* press = static_cast<const xcb_button_press_event_t*>(AEvent);
    APress = {press->event, press->detail};
    return true;
  }
  // XInput 2's device events, of which ButtonPress is type 4, share one
  // layout; only the fields read here are spelled out.
  struct XiDeviceEvent {
    uint8_t response_type, extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t event_type, deviceid;
    uint32_t time, detail, root, event;
  };
  constexpr uint16_t kXiButtonPress = 4;
  if (type != XCB_GE_GENERIC || AXiOpcode == 0) return false;
  const auto* xi = static_cast<const XiDeviceEvent*>(AEvent);
  if (xi->extension != AXiOpcode || xi->event_type != kXiButtonPress) return false;
  APress = {xi->event, xi->detail};
  return true;
}

int XDesktop::CurrentGroup() { return KeyboardState(*m_conn).locked_group; }

void XDesktop::LockGroup(int AGroup) {
  XkbLockGroup(m_conn->dpy, XkbUseCoreKbd, static_cast<unsigned>(AGroup));
  XSync(m_conn->dpy, False);
}

bool XDesktop::CapsLockOn() { return (KeyboardState(*m_conn).locked_mods & LockMask) != 0; }

int XDesktop::GroupCount() {
  XkbDescPtr xkb = m_conn->xkb;
  int groups = 0;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
    groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, kc)));
  return groups;
}

int XDesktop::UsGroup() {
  Connection& c = *m_conn;
  // "rules\0model\0layouts\0variants\0options\0", the layouts comma-separated
  // in group order.
  const std::string names = ByteProperty(c, c.root, c.Intern("_XKB_RULES_NAMES"), XA_STRING);
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find('\0', start);
    if (end == std::string::npos) end = names.size();
    fields.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() < 3) return -1;
  const std::string& layouts = fields[2];
  int group = 0;
  start = 0;
  const int groups = GroupCount();
  while (start <= layouts.size() && group < groups) {
    size_t end = layouts.find(',', start);
    if (end == std::string::npos) end = layouts.size();
    if (layouts.compare(start, end - start, "us") == 0) return group;
    ++group;
    start = end + 1;
  }
  return -1;
}

void XDesktop::RefreshKeyboardMap() { m_conn->RefreshMap(); }

int XDesktop::FindKeycode(const Key& AKey, int AGroup) {
  XkbDescPtr xkb = m_conn->xkb;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    const int groups = XkbKeyNumGroups(xkb, kc);
    if (groups == 0) continue;
    // A key with fewer groups wraps the group around, as the server does.
    const int g = AGroup < groups ? AGroup : AGroup % groups;
    if (XkbKeySymEntry(xkb, kc, 0, g) != AKey.base) continue;
    if (AKey.shifted == AKey.base) return kc;
    if (XkbKeyGroupWidth(xkb, kc, g) >= 2 && XkbKeySymEntry(xkb, kc, 1, g) == AKey.shifted)
      return kc;
  }
  return 0;
}

// ---- typing ------------------------------------------------------------------

XDesktop::Typing::Typing(XDesktop& ADesktop, const std::vector<Key>& AKeys) : m_desktop(ADesktop) {
  m_desktop.RefreshKeyboardMap();
  m_oldGroup = m_desktop.CurrentGroup();
  m_group = m_desktop.UsGroup();
  if (m_group < 0) {
    // No "us" layout: the group that has most of the keys, the current one
    // when it is as good as any.
    auto found = [&](int AGroup) {
      return std::count_if(AKeys.begin(), AKeys.end(),
                           [&](const Key& k) { return m_desktop.FindKeycode(k, AGroup) != 0; });
    };
    m_group = m_oldGroup;
    auto best = found(m_group);
    for (int g = 0, n = m_desktop.GroupCount(); g < n; ++g) {
      auto count = found(g);
      if (count > best) {
        best = count;
        m_group = g;
      }
    }
  }
  // The lock goes to the server before the first key, as every request
  // of this connection does before the next.
  if (m_group != m_oldGroup) XkbLockGroup(m_desktop.m_conn->dpy, XkbUseCoreKbd, static_cast<unsigned>(m_group));
  XkbDescPtr xkb = m_desktop.m_conn->xkb;
  for (int kc = xkb->max_key_code; kc >= xkb->min_key_code; --kc)
    if (XkbKeyNumGroups(xkb, kc) == 0) m_freeKeycodes.push_back(kc);
  // Missing keys get their spares now, while nothing is typed yet: clients
  // read a changed map when they get to it, which may be well after the
  // change, so the map had better not change again under the typing.
  for (const Key& key : AKeys) {
    if (m_freeKeycodes.empty()) break;
    if (m_desktop.FindKeycode(key, m_group) == 0) SpareFor(key);
  }
}

XDesktop::Typing::~Typing() { RestoreLayout(); }

int XDesktop::Typing::SpareFor(const Key& AKey) {
  for (Spare& s : m_spares)
    if (s.key == AKey) return s.keycode;
  Display* dpy = m_desktop.m_conn->dpy;
  Spare* spare = nullptr;
  if (!m_freeKeycodes.empty()) {
    m_spares.push_back({m_freeKeycodes.back(), AKey, 0});
    m_freeKeycodes.pop_back();
    spare = &m_spares.back();
  } else if (!m_spares.empty()) {
    // All spares in use: the one used longest ago, once clients had their
    // time to read what it typed.
    spare = &*std::min_element(m_spares.begin(), m_spares.end(),
                               [](const Spare& a, const Spare& b) { return a.lastUseMs < b.lastUseMs; });
    SleepMs(spare->lastUseMs + kSpareHoldMs - NowMs());
    spare->key = AKey;
  } else {
    return 0;
  }
  KeySym syms[2] = {AKey.base, AKey.shifted};
  XChangeKeyboardMapping(dpy, spare->keycode, 2, syms, 1);
  XSync(dpy, False);
  return spare->keycode;
}

void XDesktop::Typing::Send(const Key& AKey, bool ADown) {
  if (m_ended) return;
  int kc = m_desktop.FindKeycode(AKey, m_group);
  Spare* used = nullptr;
  if (kc == 0) {
    kc = SpareFor(AKey);
    for (Spare& s : m_spares)
      if (s.keycode == kc) used = &s;
  }
  if (kc == 0) return;  // no key and no spare keycode: the key is lost
  Display* dpy = m_desktop.m_conn->dpy;
  XTestFakeKeyEvent(dpy, static_cast<unsigned>(kc), ADown ? True : False, CurrentTime);
  XFlush(dpy);
  if (used) used->lastUseMs = NowMs();
}

void XDesktop::Typing::RestoreLayout() {
  if (m_ended) return;
  m_ended = true;
  Display* dpy = m_desktop.m_conn->dpy;
  // The keys reach the server before what follows here: the connection's
  // requests are handled in order.
  if (!m_spares.empty()) {
    int64_t last = 0;
    for (const Spare& s : m_spares) last = std::max(last, s.lastUseMs);
    SleepMs(last + kSpareHoldMs - NowMs());
    for (const Spare& s : m_spares) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(dpy, s.keycode, 2, none, 1);
    }
    m_spares.clear();
  }
  if (m_group != m_oldGroup) XkbLockGroup(dpy, XkbUseCoreKbd, static_cast<unsigned>(m_oldGroup));
  XSync(dpy, False);
}

}  // namespace x11
