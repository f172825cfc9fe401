// Typing under a real window manager, as a user's desktop has it: with-xvfb
// runs this binary under openbox (--wm) and under xfwm4 with Xfce's desktop
// window (--wm=xfwm4). Both put the keyboard on a window nobody types into
// when the user clicks the empty desktop: openbox on a window of its own,
// off the screen; Xfce on the desktop's window, where keys select icons and
// Return opens one. A card then must not be typed there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <poll.h>

#include "AppMessages.h"
#include "Transfer.h"
#include "common/QStringPrinter.h"
#include "x11/XProbe.h"
#include "x11/XRecorder.h"
#include "XDesktop.h"

// Last: Xlib's macros (None, Bool) break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using x11test::XRecorder;

// Limits for what normally takes a fraction of a second.
constexpr int kReactMs = 5000;

// Waits at most kReactMs for ACondition, our own events handled meanwhile.
bool WaitUntil(const std::function<bool()>& ACondition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReactMs);
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Who holds the keyboard, as the tests see it on a connection of their own.
class FocusView {
 public:
  FocusView() : m_dpy(XOpenDisplay(nullptr)) {}
  ~FocusView() {
    if (m_dpy) XCloseDisplay(m_dpy);
  }
  FocusView(const FocusView&) = delete;
  FocusView& operator=(const FocusView&) = delete;
  bool Ok() const { return m_dpy != nullptr; }

  // The name the window manager gives itself on its check window.
  std::string WmName() {
    const auto check = Windows(DefaultRootWindow(m_dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty()) return {};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(m_dpy, check[0], XInternAtom(m_dpy, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(m_dpy, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data)
      name.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return name;
  }
  // Whether the keyboard is on the window manager's check window or in a
  // desktop window (on it or on an inner window of it): where a click on
  // the empty desktop puts it.
  bool OnWmOrDesktop() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_dpy, &focus, &revert);
    const auto check = Windows(DefaultRootWindow(m_dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return (!check.empty() && focus == check[0]) || FocusedDesktop() != 0;
  }
  // The desktop's window among the window manager's clients; 0 for none.
  Window Desktop() {
    for (unsigned long w : Windows(DefaultRootWindow(m_dpy), "_NET_CLIENT_LIST", XA_WINDOW))
      if (IsDesktop(w)) return w;
    return 0;
  }
  // The desktop's window that has the keyboard; 0 for none.
  Window FocusedDesktop() {
    const Window root = DefaultRootWindow(m_dpy);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    for (Window w = focus; w != 0 && w != root;) {
      if (IsDesktop(w)) return w;
      Window rootOut = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(m_dpy, w, &rootOut, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      w = parent;
    }
    return 0;
  }
  // Asks AWindow's program to answer a ping and waits for the answer: the
  // program has then handled every event that came before it.
  bool Ping(Window AWindow, int ATimeoutMs) {
    const Window root = DefaultRootWindow(m_dpy);
    const Atom protocols = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(m_dpy, "_NET_WM_PING", False);
    XSelectInput(m_dpy, root, SubstructureNotifyMask);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = AWindow;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(ping);
    ev.xclient.data.l[1] = CurrentTime;
    ev.xclient.data.l[2] = static_cast<long>(AWindow);
    XSendEvent(m_dpy, AWindow, False, NoEventMask, &ev);
    XFlush(m_dpy);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
      while (XPending(m_dpy)) {
        XEvent in;
        XNextEvent(m_dpy, &in);
        if (in.type == ClientMessage && in.xclient.message_type == protocols &&
            static_cast<Atom>(in.xclient.data.l[0]) == ping &&
            static_cast<Window>(in.xclient.data.l[2]) == AWindow) {
          XSelectInput(m_dpy, root, NoEventMask);
          return true;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{ConnectionNumber(m_dpy), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
    XSelectInput(m_dpy, root, NoEventMask);
    return false;
  }
  // The window the window manager names active; 0 for none.
  unsigned long Active() {
    const auto active = Windows(DefaultRootWindow(m_dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : active[0];
  }
  // Whether the window manager has settled on the click too: it names no
  // active window, or one that is gone (openbox), or the desktop's (xfwm4).
  // It may do so a while after the desktop's window took the keyboard
  // itself.
  bool ActiveIsNoneOrDesktop() {
    const unsigned long active = Active();
    XWindowAttributes a;  // a gone window's error is ignored (the probe's handler)
    return active == 0 || !XGetWindowAttributes(m_dpy, active, &a) || IsDesktop(active);
  }

 private:
  bool IsDesktop(Window AWindow) {
    const auto types = Windows(AWindow, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    return !types.empty() && types[0] == XInternAtom(m_dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  }
  std::vector<unsigned long> Windows(Window AWindow, const char* AProperty, Atom AType) {
    std::vector<unsigned long> items;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_dpy, AWindow, XInternAtom(m_dpy, AProperty, False), 0, 64, False, AType, &type,
                           &format, &count, &after, &data) == Success &&
        data && type == AType && format == 32) {
      auto* values = reinterpret_cast<const unsigned long*>(data);
      items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
  }
  Display* m_dpy;
};

class TypingUnderWm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(view_.Ok());
    ASSERT_TRUE(probe_.Ok());
    ASSERT_FALSE(view_.WmName().empty()) << "no window manager: run under with-xvfb --wm";
    desktop_ = x11::XDesktop::Open();
    ASSERT_TRUE(desktop_);
    // A desktop's program answers clicks once it has come that far.
    if (const Window desk = view_.Desktop()) {
      ASSERT_TRUE(view_.Ping(desk, kReactMs)) << "the desktop's program does not answer";
    }
  }
  // The user clicks an empty spot of the desktop (the screen's bottom
  // right corner, where no window of the tests stands): the keyboard goes
  // to the window manager's window or the desktop's.
  // Xfce's desktop now and then lets a click pass without taking the
  // keyboard (seen a few times in a thousand on a loaded machine, the
  // pointer on the desktop's frame, no grab held; the next click takes it).
  // As a user would, the tests click again: nothing of ours takes part yet.
  void ClickTheDesktop() {
    bool there = false;
    for (int click = 0; click < 3 && !there; ++click) {
      probe_.Click(1270, 1014, 1);
      there = probe_.WaitFor([&] { return view_.OnWmOrDesktop() && view_.ActiveIsNoneOrDesktop(); }, kReactMs);
    }
    ASSERT_TRUE(there) << view_.WmName() << " left the keyboard on " << probe_.Focus() << ", the active window "
                       << view_.Active();
    // The desktop's program may go on acting on the click after the
    // keyboard came to it (Xfce's desktop took it back from a window shown
    // just after): once it answers a ping sent now, it is done with it.
    if (const Window desk = view_.FocusedDesktop()) {
      ASSERT_TRUE(view_.Ping(desk, kReactMs)) << "the desktop's program does not answer";
    }
  }
  void GiveKeyboard(unsigned long AWindow) {
    desktop_->Activate(AWindow);
    ASSERT_TRUE(desktop_->WaitForeground(AWindow, kReactMs));
  }
  // Returns once the window manager has handled every event that came
  // before (such as the focus entering a window, which it announces): it
  // handles its events in order, and answers a request for the frame
  // extents of a window of ours by setting them on it.
  bool WindowManagerCaughtUp() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    const Window root = DefaultRootWindow(dpy);
    const Window w = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
    XSelectInput(dpy, w, PropertyChangeMask);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
    ev.xclient.format = 32;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy);
    bool answered = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReactMs);
    while (!answered) {
      while (!answered && XPending(dpy)) {
        XEvent in;
        XNextEvent(dpy, &in);
        answered = in.type == PropertyNotify && in.xproperty.atom == extents;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (answered || left <= 0) break;
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
    XCloseDisplay(dpy);
    return answered;
  }
  // The root names AWindow the active window, as the window manager does,
  // without anything moving.
  void AnnounceActive(unsigned long AWindow) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&AWindow), 1);
    XCloseDisplay(dpy);  // after the request has gone out
  }

  FocusView view_;
  x11test::XProbe probe_;
  std::unique_ptr<x11::XDesktop> desktop_;
  // Made before the keyboard moves: it follows where it goes.
  TTransfer transfer_;
};

TEST_F(TypingUnderWm, AfterAClickOnTheEmptyDesktopACardIsNotTyped) {
  XRecorder editor("Editor");
  ASSERT_TRUE(editor.Ok());
  ASSERT_NO_FATAL_FAILURE(GiveKeyboard(editor.Window()));
  QString shown, window;
  ASSERT_EQ(transfer_.TransferByKeyboard("0A1B\r", shown, &window), "");
  ASSERT_TRUE(editor.WaitFor("0A1B\r")) << "typed: \"" << editor.Text() << "\"";

  ASSERT_NO_FATAL_FAILURE(ClickTheDesktop());
  editor.Clear();
  shown = "old";
  window = "old";
  EXPECT_EQ(transfer_.TransferByKeyboard("0A1B\r", shown, &window), AppMsg(msgNotTypedNoWindow));
  EXPECT_EQ(shown, "");
  EXPECT_EQ(window, "old") << "typed into the window of " << view_.WmName();
  EXPECT_EQ(desktop_->ForegroundWindow(), 0u);
  EXPECT_EQ(editor.Text(), "");
}

// A window of ours that counts the keys it got.
class KeyCounter : public QWidget {
 public:
  int keys = 0;

 protected:
  void keyPressEvent(QKeyEvent*) override { ++keys; }
};

// Keys go where the input focus is. A window manager may announce the
// active window before it moves the focus there, or move the focus first:
// for a moment the focus may be in a window of ours while the root names
// another window active. No key of a card may reach our window (a space
// would switch its port off): ours is in front, the card goes to the
// window that had the keyboard before ours, and the result names it.
TEST_F(TypingUnderWm, WhileTheFocusIsInOurWindowNoKeyReachesItWhicheverWindowIsAnnounced) {
  XRecorder editor("Editor");
  ASSERT_TRUE(editor.Ok());
  ASSERT_NO_FATAL_FAILURE(GiveKeyboard(editor.Window()));
  KeyCounter own;
  own.setWindowTitle("Sorvex");
  own.setFocusPolicy(Qt::StrongFocus);
  own.resize(200, 100);
  own.show();
  ASSERT_TRUE(WaitUntil([&] { return own.windowHandle() && own.windowHandle()->isExposed(); }));
  transfer_.SetOwnWindow(own.winId());
  ASSERT_NO_FATAL_FAILURE(GiveKeyboard(own.winId()));
  // Done with announcing ours, it leaves the root as the test sets it.
  ASSERT_TRUE(WindowManagerCaughtUp());
  AnnounceActive(editor.Window());
  ASSERT_EQ(view_.Active(), editor.Window());
  ASSERT_EQ(probe_.Focus(), own.winId());

  QString shown = "old", window = "old";
  EXPECT_EQ(transfer_.TransferByKeyboard("0A1B\r", shown, &window), "");
  EXPECT_TRUE(editor.WaitFor("0A1B\r")) << "typed: \"" << editor.Text() << "\"";
  EXPECT_EQ(shown, "0A1B\r");
  EXPECT_EQ(window, "Editor");
  // Every key that reached our window by now has been handled.
  auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_TRUE(native);
  x11::XDesktop::SyncConnection(native->connection());
  QApplication::processEvents();
  EXPECT_EQ(own.keys, 0);
  EXPECT_TRUE(WaitUntil([&] { return desktop_->SameTopLevel(desktop_->ForegroundWindow(), own.winId()); }));
}

// Another program's menu holds the keyboard by a grab, here under a window
// manager: no key reaches it, and the card is not typed.
TEST_F(TypingUnderWm, NoKeyReachesAnotherProgramsOpenMenu) {
  XRecorder editor("Editor");
  ASSERT_TRUE(editor.Ok());
  ASSERT_NO_FATAL_FAILURE(GiveKeyboard(editor.Window()));
  XRecorder menu("Menu", true, XRecorder::Keys::Grab);
  ASSERT_TRUE(menu.Ok());
  QString shown = "old", window = "old";
  EXPECT_EQ(transfer_.TransferByKeyboard("0A1B\r", shown, &window), AppMsg(msgNotTypedKeyboardHeld));
  EXPECT_EQ(shown, "");
  EXPECT_EQ(window, "old");
  ASSERT_TRUE(menu.CaughtUp());
  ASSERT_TRUE(editor.CaughtUp());
  EXPECT_EQ(menu.Text(), "");
  EXPECT_EQ(editor.Text(), "");
}

// The user types in an editor (or in none), clicks the empty desktop, then
// our window. The window that had the keyboard before ours is the
// desktop's (under Xfce), the one below ours the desktop's too: neither
// takes the card. The editor, the window the user typed in last, does;
// without it nothing is typed.
struct OursInFrontCase {
  const char* name;
  bool editor;
};

void PrintTo(const OursInFrontCase& ACase, std::ostream* AOut) { *AOut << ACase.name; }

class OursInFrontUnderWm : public TypingUnderWm, public ::testing::WithParamInterface<OursInFrontCase> {};

TEST_P(OursInFrontUnderWm, TheCardSkipsTheDesktop) {
  std::unique_ptr<XRecorder> editor;
  if (GetParam().editor) {
    editor = std::make_unique<XRecorder>("Editor");
    ASSERT_TRUE(editor->Ok());
    ASSERT_NO_FATAL_FAILURE(GiveKeyboard(editor->Window()));
  }
  ASSERT_NO_FATAL_FAILURE(ClickTheDesktop());
  QWidget own;
  own.setWindowTitle("Sorvex");
  own.resize(200, 100);
  own.show();
  ASSERT_TRUE(WaitUntil([&] { return own.windowHandle() && own.windowHandle()->isExposed(); }));
  transfer_.SetOwnWindow(own.winId());
  ASSERT_NO_FATAL_FAILURE(GiveKeyboard(own.winId()));

  QString shown = "old", window = "old";
  const QString result = transfer_.TransferByKeyboard("0A1B\r", shown, &window);
  if (editor) {
    EXPECT_EQ(result, "");
    EXPECT_TRUE(editor->WaitFor("0A1B\r")) << "typed: \"" << editor->Text() << "\"";
    EXPECT_EQ(shown, "0A1B\r");
    EXPECT_EQ(window, "Editor");
  } else {
    EXPECT_EQ(result, AppMsg(msgNotTypedNoWindow));
    EXPECT_EQ(shown, "");
    EXPECT_EQ(window, "old");
  }
  // Ours comes back to the front either way.
  EXPECT_TRUE(WaitUntil([&] { return desktop_->SameTopLevel(desktop_->ForegroundWindow(), own.winId()); }));
}

INSTANTIATE_TEST_SUITE_P(Desktop, OursInFrontUnderWm,
                         ::testing::Values(OursInFrontCase{"WithAnEditor", true}, OursInFrontCase{"Alone", false}),
                         [](const ::testing::TestParamInfo<OursInFrontCase>& AInfo) {
                           return std::string(AInfo.param.name);
                         });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "xcb");
  // No desktop bus: nothing of the desktop's session is ours.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sorvex-no-bus");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
