// Typing into real windows of an X server (Xvfb, no window manager, the
// layouts "us,ru"): the delivery's keys, groups, focus moves and titles, as
// a window of the tests' own receives them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppMessages.h"
#include "Transfer.h"
#include "common/QStringPrinter.h"
#include "tools/TestTray.h"
#include "x11/XClipboardOwner.h"
#include "x11/XProbe.h"
#include "x11/XRecorder.h"
#include "XDesktop.h"

// Last: Xlib's macros (None, Bool) break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using x11test::XRecorder;

// Waits at most 3 s for ACondition, our own events handled meanwhile.
bool WaitUntil(const std::function<bool()>& ACondition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

bool WaitExposed(QWidget& AWidget) {
  return WaitUntil([&] { return AWidget.isVisible() && AWidget.windowHandle() && AWidget.windowHandle()->isExposed(); });
}

class TypingX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x11test::SetKeyboardLayout("-layout us,ru"));
    desktop_ = x11::XDesktop::Open();
    ASSERT_TRUE(desktop_);
    desktop_->LockGroup(0);
    x11test::SetCapsLock(false);
    ASSERT_TRUE(recorder_.Ok());
    Focus(recorder_.Window());
  }
  void TearDown() override { x11test::SetCapsLock(false); }
  void Focus(unsigned long AWindow) {
    desktop_->Activate(AWindow);
    ASSERT_TRUE(desktop_->WaitForeground(AWindow, 2000));
  }
  // AWindow as the program's main window, on the screen at AGeometry (a
  // size of its own when empty).
  void ShowOwn(QWidget& AWindow, const QRect& AGeometry = {}) {
    AWindow.setWindowTitle("Sorvex");
    if (AGeometry.isEmpty())
      AWindow.resize(200, 100);
    else
      AWindow.setGeometry(AGeometry);
    AWindow.show();
    ASSERT_TRUE(WaitExposed(AWindow));
    transfer_.SetOwnWindow(AWindow.winId());
  }
  // Types AText and waits until the recorder holds AExpected.
  void TypeAndExpect(const QString& AText, const std::string& AExpected) {
    recorder_.Clear();
    QString shown, window;
    transfer_.TransferByKeyboard(AText, shown, &window);
    EXPECT_TRUE(recorder_.WaitFor(AExpected)) << "got \"" << recorder_.Text() << "\"";
    EXPECT_EQ(shown, AText);
    EXPECT_EQ(window, QString::fromUtf8(kTitle));
  }

  static constexpr const char* kTitle = "Recorder — тест";
  XRecorder recorder_{kTitle};
  std::unique_ptr<x11::XDesktop> desktop_;
  TTransfer transfer_;
};

TEST_F(TypingX11, TextsArriveExactly) {
  ASSERT_TRUE(transfer_.KeyboardAvailable());
  std::string printable;
  for (char c = 32; c < 127; ++c) printable += c;
  const char* texts[] = {
      "0123456789",
      "0A1B2C3D4E5F",
      "04a1b2c3d4e5f6",
      "123,45\r",
      "W26: 123/45678; #1 (std) [x] {y} <z> a=b+c*d-e_f.g:h|i\\j~k`l'm\"n?o!p@q$r%s^t&u",
      "\t1\t2\r\n3\n",
  };
  for (const char* t : texts) TypeAndExpect(QString::fromLatin1(t), t);
  TypeAndExpect(QString::fromLatin1(printable.c_str()), printable);
}

TEST_F(TypingX11, RussianGroupTypesLatinAndIsRestored) {
  desktop_->LockGroup(1);
  ASSERT_EQ(desktop_->CurrentGroup(), 1);
  TypeAndExpect("Card 0A1B: ok", "Card 0A1B: ok");
  EXPECT_EQ(desktop_->CurrentGroup(), 1);
  EXPECT_EQ(desktop_->UsGroup(), 0);
}

TEST_F(TypingX11, CapsLockDoesNotChangeTheCase) {
  x11test::SetCapsLock(true);
  ASSERT_TRUE(x11test::CapsLock());
  TypeAndExpect("AbCd 1!", "AbCd 1!");
  EXPECT_TRUE(x11test::CapsLock());  // left as the user had it
}

TEST_F(TypingX11, KeysMissingFromEveryGroupUseASpareKeycode) {
  ASSERT_TRUE(x11test::SetKeyboardLayout("-layout ru"));
  const x11::XDesktop::Key h{'h', 'H'};
  desktop_->RefreshKeyboardMap();
  ASSERT_EQ(desktop_->FindKeycode(h, 0), 0) << "the Russian layout has no Latin letters";
  const std::string text = "Hello World 0A1B2C3D4E5F";
  TypeAndExpect(QString::fromLatin1(text.c_str()), text);
  // The spares are unmapped again.
  desktop_->RefreshKeyboardMap();
  EXPECT_EQ(desktop_->FindKeycode(h, 0), 0);
}

TEST_F(TypingX11, AWindowOfOursInFrontSendsToTheWindowBelowOurs) {
  QWidget own;
  own.setWindowTitle("Sorvex");
  own.resize(200, 100);
  own.show();
  QDialog dialog(&own);
  dialog.setWindowTitle("Settings");
  dialog.resize(150, 80);
  dialog.show();
  ASSERT_TRUE(WaitExposed(own));
  ASSERT_TRUE(WaitExposed(dialog));
  transfer_.SetOwnWindow(own.winId());
  // Either of ours in front, the other right below it: the text goes
  // below both, and the one in front comes back.
  for (QWidget* front : {static_cast<QWidget*>(&own), static_cast<QWidget*>(&dialog)}) {
    Focus(front->winId());
    TypeAndExpect("0A1B\r", "0A1B\r");
    EXPECT_TRUE(desktop_->SameTopLevel(desktop_->ForegroundWindow(), front->winId()));
  }
}

// Without a window manager a window gets the keyboard where it stands, so
// the window right below ours need not be the one the user was typing in:
// the text goes to the window that had the keyboard before ours. A
// toolkit's window keeps the focus on an inner window of its own and moves
// it there itself, a while after its top-level window got it; the keys
// wait for that.
TEST_F(TypingX11, AWindowOfOursInFrontSendsToTheWindowThatHadTheKeyboardBefore) {
  QWidget own;
  ASSERT_NO_FATAL_FAILURE(ShowOwn(own));
  // It takes the keyboard itself as it starts.
  XRecorder editor("Editor", true, XRecorder::Keys::Inner);
  ASSERT_TRUE(editor.Ok());
  ASSERT_EQ(x11test::FocusedWindow(), editor.KeyWindow());
  // The focus given to a window where it stands, once it settled.
  auto giveInPlace = [&](XRecorder& AWindow) {
    x11test::FocusInPlace(AWindow.Window());
    return WaitUntil([&] { return x11test::FocusedWindow() == AWindow.KeyWindow(); });
  };

  struct Case {
    const char* what;
    XRecorder* before;  // it had the keyboard before ours
    bool raiseOurs;     // ours comes to the front as it gets the keyboard
  };
  // Each begins with the editor in front of ours (the test's recorder at
  // the bottom).
  const Case cases[] = {
      {"a window above ours, ours given the keyboard where it stands", &editor, false},
      {"not the window right below ours", &recorder_, true},
      {"the window right below ours, which moves the focus onto its inner window", &editor, true},
  };
  for (const Case& c : cases) {
    desktop_->Activate(editor.Window());
    ASSERT_TRUE(WaitUntil([&] { return x11test::FocusedWindow() == editor.KeyWindow(); })) << c.what;
    ASSERT_TRUE(giveInPlace(*c.before)) << c.what;
    if (c.raiseOurs) {
      Focus(own.winId());
    } else {
      x11test::FocusInPlace(own.winId());
      ASSERT_TRUE(WaitUntil([&] { return x11test::FocusedWindow() == own.winId(); })) << c.what;
    }
    recorder_.Clear();
    editor.Clear();
    QString shown, window;
    EXPECT_EQ(transfer_.TransferByKeyboard("0A1B\r", shown, &window), "") << c.what;
    EXPECT_TRUE(c.before->WaitFor("0A1B\r")) << c.what << ": got \"" << c.before->Text() << "\"";
    XRecorder* other = c.before == &editor ? &recorder_ : &editor;
    EXPECT_EQ(other->Text(), "") << c.what;
    EXPECT_EQ(shown, "0A1B\r") << c.what;
    EXPECT_EQ(window, c.before == &editor ? "Editor" : kTitle) << c.what;
    EXPECT_TRUE(desktop_->SameTopLevel(desktop_->ForegroundWindow(), own.winId())) << c.what;
  }
}

// The window manager's properties on the root, as one that has gone left
// them: it announced that it keeps the active window and the "above"
// state, named its check window (now gone, or none at all) and listed its
// windows. Taken away again when the test ends.
class LeftWmProperties {
 public:
  LeftWmProperties(bool ACheckWindow, unsigned long AActive) : m_dpy(XOpenDisplay(nullptr)) {
    if (!m_dpy) return;
    const Window root = DefaultRootWindow(m_dpy);
    std::vector<unsigned long> supported;
    for (const char* name : {"_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW", "_NET_WM_STATE",
                             "_NET_WM_STATE_ABOVE", "_NET_CLIENT_LIST_STACKING"})
      supported.push_back(XInternAtom(m_dpy, name, False));
    Set(root, "_NET_SUPPORTED", XA_ATOM, supported);
    if (ACheckWindow) {
      // A window that was there: the id of one made and destroyed again.
      const Window gone = XCreateSimpleWindow(m_dpy, root, 0, 0, 1, 1, 0, 0, 0);
      XDestroyWindow(m_dpy, gone);
      Set(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {gone});
    }
    Set(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {AActive});
    Set(root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {AActive});
    XSync(m_dpy, False);
  }
  ~LeftWmProperties() {
    if (!m_dpy) return;
    for (const char* name :
         {"_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING"})
      XDeleteProperty(m_dpy, DefaultRootWindow(m_dpy), XInternAtom(m_dpy, name, False));
    XCloseDisplay(m_dpy);
  }
  LeftWmProperties(const LeftWmProperties&) = delete;
  LeftWmProperties& operator=(const LeftWmProperties&) = delete;
  bool Ok() const { return m_dpy != nullptr; }

 private:
  void Set(Window AWindow, const char* AName, Atom AType, const std::vector<unsigned long>& AItems) {
    XChangeProperty(m_dpy, AWindow, XInternAtom(m_dpy, AName, False), AType, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(AItems.data()), int(AItems.size()));
  }
  Display* m_dpy;
};

// A window manager that has gone (ended, or crashed) leaves its properties
// on the root. Nobody is there to move the keyboard on a request, so with a
// window of ours in front the text goes, as where none runs, to the window
// that had the keyboard before ours: given the keyboard directly, and on
// into its inner window, where it keeps it.
TEST_F(TypingX11, AWindowManagerThatHasGoneIsNotAskedToMoveTheKeyboard) {
  QWidget own;
  ASSERT_NO_FATAL_FAILURE(ShowOwn(own));
  XRecorder editor("Editor", true, XRecorder::Keys::Inner);
  ASSERT_TRUE(editor.Ok());
  struct Case {
    const char* what;
    bool checkWindow;
  };
  const Case cases[] = {
      {"its check window gone", true},
      {"no check window named", false},
  };
  for (const Case& c : cases) {
    Focus(editor.Window());
    ASSERT_TRUE(WaitUntil([&] { return x11test::FocusedWindow() == editor.KeyWindow(); })) << c.what;
    Focus(own.winId());
    LeftWmProperties left(c.checkWindow, editor.Window());
    ASSERT_TRUE(left.Ok());
    editor.Clear();
    QString shown, window;
    EXPECT_EQ(transfer_.TransferByKeyboard("0A1B\r", shown, &window), "") << c.what;
    EXPECT_TRUE(editor.WaitFor("0A1B\r")) << c.what << ": got \"" << editor.Text() << "\"";
    EXPECT_EQ(window, "Editor") << c.what;
    EXPECT_TRUE(desktop_->SameTopLevel(desktop_->ForegroundWindow(), own.winId())) << c.what;
  }
}

// Another program's menu (or a shortcut held down) holds the keyboard by a
// grab: keys typed now go to it, whichever window has the focus, and the
// Return at the end of a card would choose its item under the pointer. No
// key may reach it. A grab that ends within a moment is waited for, and
// the card goes where the keyboard is then; the card is not typed while
// one stays.
TEST_F(TypingX11, NoKeyReachesAnotherProgramHoldingTheKeyboard) {
  struct Case {
    const char* what;
    int endsInMs;  // below 0: it stays
  };
  const Case cases[] = {
      {"a menu left open", -1},
      {"a shortcut let go after a moment", 300},
  };
  for (const Case& c : cases) {
    XRecorder menu("Menu", true, XRecorder::Keys::Grab);
    ASSERT_TRUE(menu.Ok()) << c.what;
    if (c.endsInMs >= 0) menu.EndGrabIn(c.endsInMs);
    recorder_.Clear();
    QString shown = "old", window = "old";
    const QString result = transfer_.TransferByKeyboard("0A1B\r", shown, &window);
    ASSERT_TRUE(menu.CaughtUp()) << c.what;
    EXPECT_EQ(menu.Text(), "") << c.what;
    if (c.endsInMs < 0) {
      EXPECT_EQ(result, AppMsg(msgNotTypedKeyboardHeld)) << c.what;
      EXPECT_EQ(shown, "") << c.what;
      EXPECT_EQ(window, "old") << c.what;
      ASSERT_TRUE(recorder_.CaughtUp()) << c.what;
      EXPECT_EQ(recorder_.Text(), "") << c.what;
    } else {
      EXPECT_EQ(result, "") << c.what;
      EXPECT_TRUE(recorder_.WaitFor("0A1B\r")) << c.what << ": got \"" << recorder_.Text() << "\"";
      EXPECT_EQ(shown, "0A1B\r") << c.what;
      EXPECT_EQ(window, kTitle) << c.what;
    }
  }
}

// A fresh X server lets the keyboard follow the pointer (the input focus is
// PointerRoot), and sessions without a window manager may keep it so: keys
// go to the window under the pointer, and so does the card. Over the bare
// screen there is no window to type into. Over a window of ours, ours is
// in front: the card goes to the window that had the keyboard before, and
// the keyboard follows the pointer again afterwards.
TEST_F(TypingX11, WithTheKeyboardFollowingThePointerTheCardGoesToTheWindowUnderIt) {
  QWidget own;
  ASSERT_NO_FATAL_FAILURE(ShowOwn(own, QRect(600, 400, 200, 100)));
  // The recorder (at the top left) had the keyboard last.
  Focus(recorder_.Window());
  x11test::XProbe probe;
  ASSERT_TRUE(probe.Ok());
  struct Case {
    const char* what;
    int x, y;
    bool typed;
  };
  const Case cases[] = {
      {"over the recorder", 100, 100, true},
      {"over the bare screen", 1100, 900, false},
      {"over our window", 700, 450, true},
  };
  constexpr unsigned long kPointerRoot = 1;
  for (const Case& c : cases) {
    x11test::FocusFollowsPointer();
    probe.MovePointer(c.x, c.y);
    ASSERT_EQ(x11test::FocusedWindow(), kPointerRoot) << c.what;
    recorder_.Clear();
    QString shown = "old", window = "old";
    const QString result = transfer_.TransferByKeyboard("0A1B\r", shown, &window);
    if (c.typed) {
      EXPECT_EQ(result, "") << c.what;
      EXPECT_TRUE(recorder_.WaitFor("0A1B\r")) << c.what << ": got \"" << recorder_.Text() << "\"";
      EXPECT_EQ(shown, "0A1B\r") << c.what;
      EXPECT_EQ(window, kTitle) << c.what;
    } else {
      EXPECT_EQ(result, AppMsg(msgNotTypedNoWindow)) << c.what;
      EXPECT_EQ(shown, "") << c.what;
      EXPECT_EQ(window, "old") << c.what;
      ASSERT_TRUE(recorder_.CaughtUp()) << c.what;
      EXPECT_EQ(recorder_.Text(), "") << c.what;
    }
    EXPECT_EQ(x11test::FocusedWindow(), kPointerRoot) << c.what << ": the keyboard no longer follows the pointer";
  }
}

// A tray icon's window lives in the panel that embeds it. The panel is
// another program's window: a text while it has the keyboard goes to it.
// So it does where Qt does not know that a window of ours is embedded: a
// plain window docked by a panel that does not tell it so.
struct PanelCase {
  const char* name;
  bool trayIcon;  // Qt's tray icon, else a plain window of ours
};

void PrintTo(const PanelCase& ACase, std::ostream* AOut) { *AOut << ACase.name; }

class PanelX11 : public TypingX11, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelX11, ThePanelHoldingAWindowOfOursIsNotOurs) {
  testtools::TestTray tray(SORVEX_TRAYHOST,
                           GetParam().trayIcon ? std::vector<std::string>{} : std::vector<std::string>{"--quiet-embed"});
  ASSERT_TRUE(tray.Ready());
  QPixmap image(16, 16);
  image.fill(Qt::darkGreen);
  QSystemTrayIcon icon{QIcon(image)};
  QWidget docked;
  if (GetParam().trayIcon)
    icon.show();
  else
    x11test::RequestDock(docked.winId());
  ASSERT_TRUE(tray.OnlyIcon());
  Focus(tray.Strip());

  recorder_.Clear();
  QString shown, window;
  EXPECT_EQ(transfer_.TransferByKeyboard("0A1B\r", shown, &window), "");
  EXPECT_TRUE(tray.WaitFor([&] { return tray.Typed() == "0A1B\r"; })) << "the tray got \"" << tray.Typed() << "\"";
  EXPECT_EQ(shown, "0A1B\r");
  EXPECT_EQ(window, "Tray");
  EXPECT_EQ(recorder_.Text(), "");
  icon.hide();
}

INSTANTIATE_TEST_SUITE_P(Embedded, PanelX11,
                         ::testing::Values(PanelCase{"TrayIcon", true}, PanelCase{"QuietlyDockedWindow", false}),
                         [](const ::testing::TestParamInfo<PanelCase>& AInfo) { return std::string(AInfo.param.name); });

// No window of another program can take the keyboard: nothing is typed,
// and the result says why.
TEST_F(TypingX11, NoForegroundWindowTypesNothing) {
  x11test::FocusNothing();
  QString shown = "old", window = "old";
  EXPECT_EQ(transfer_.TransferByKeyboard("123", shown, &window), AppMsg(msgNotTypedNoWindow));
  EXPECT_EQ(shown, "");
  EXPECT_EQ(window, "old");
  EXPECT_EQ(recorder_.Text(), "");
}

TEST(TypingX11Alone, OurWindowAloneOnTheScreenTypesNothing) {
  QWidget own;
  own.show();
  ASSERT_TRUE(WaitExposed(own));
  TTransfer transfer;
  transfer.SetOwnWindow(own.winId());
  auto desktop = x11::XDesktop::Open();
  ASSERT_TRUE(desktop);
  desktop->Activate(own.winId());
  ASSERT_TRUE(desktop->WaitForeground(own.winId(), 2000));
  QString shown = "old", window = "old";
  EXPECT_EQ(transfer.TransferByKeyboard("123", shown, &window), AppMsg(msgNotTypedNoWindow));
  EXPECT_EQ(shown, "");
  EXPECT_EQ(window, "old");
  EXPECT_TRUE(desktop->SameTopLevel(desktop->ForegroundWindow(), own.winId()));
}

TEST_F(TypingX11, TitlesFromEitherPropertyAndCut) {
  XRecorder plain("Latin-1 only", false);
  ASSERT_TRUE(plain.Ok());
  EXPECT_EQ(desktop_->WindowTitle(plain.Window(), 127), u"Latin-1 only");
  EXPECT_EQ(desktop_->WindowTitle(recorder_.Window(), 127), u"Recorder — тест");
  std::string longTitle;
  for (int i = 0; i < 70; ++i) longTitle += "😀";  // two units each
  XRecorder named(longTitle);
  std::u16string title = desktop_->WindowTitle(named.Window(), 127);
  EXPECT_EQ(title.size(), 126u);  // 127 would split a surrogate pair
  EXPECT_EQ(title.substr(0, 2), u"😀");
  XRecorder bmp(std::string(200, 'x') + "ж");
  EXPECT_EQ(desktop_->WindowTitle(bmp.Window(), 127), std::u16string(127, u'x'));
}

// The clipboard's text as another program (xclip) reads it; our event loop
// runs meanwhile, to answer xclip when the clipboard is ours, and so does
// AServe, for another owner.
QString ReadClipboard(const std::function<void()>& AServe = {}) {
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-o", "-target", "UTF8_STRING"});
  if (!xclip.waitForStarted()) return "(xclip did not start)";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (xclip.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (AServe) AServe();
    xclip.waitForFinished(5);
  }
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

// A window of ours that counts the mouse presses it got.
class PressCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Another program takes the clipboard. The program's windows are on the
// screen, so Qt has seen events of its own, and Qt claims the clipboard with
// the time of the last of them: with the other program's taking after it,
// the server keeps the other program as the owner, until Qt has taken in
// the news of that taking (which carries a later time) and claims again.
// An event after the taking gives Qt a later time, and the first claim
// holds. Either way the card is copied, and what another program pastes is
// its text.
TEST_F(TypingX11, AClipboardThatAnotherProgramTookIsClaimedForTheText) {
  struct Case {
    const char* what;
    bool eventSince;  // the program has seen an event since the other's taking
  };
  const Case cases[] = {
      {"taken after the program's last event", false},
      {"taken before the program's last event", true},
  };
  PressCounter own;
  own.setWindowTitle("Sorvex");
  own.resize(200, 100);
  own.show();
  ASSERT_TRUE(WaitExposed(own));
  x11test::XProbe probe;
  ASSERT_TRUE(probe.Ok());
  for (const Case& c : cases) {
    x11test::XClipboardOwner other("the other program's text");
    ASSERT_TRUE(other.Ok()) << c.what;
    ASSERT_TRUE(other.Take()) << c.what;
    if (c.eventSince) {
      // The user clicks into our window: Qt handles the press, and its time.
      const int before = own.presses;
      const QPoint at = own.mapToGlobal(QPoint(20, 20));
      probe.Click(at.x(), at.y(), 1);
      ASSERT_TRUE(WaitUntil([&] { return own.presses > before; })) << c.what;
    }
    QString shown = "old", window = "old";
    EXPECT_EQ(transfer_.TransferByClipboard("0A1B\r", shown, &window), "") << c.what;
    EXPECT_EQ(shown, "0A1B\r") << c.what;
    EXPECT_EQ(window, "<clipboard>") << c.what;
    EXPECT_FALSE(other.Owns()) << c.what;
    // What another program pastes.
    EXPECT_EQ(ReadClipboard([&] { other.Serve(); }), "0A1B\r") << c.what;
  }
}

TEST_F(TypingX11, ClipboardHoldsTheTextForOtherClients) {
  QString shown, window;
  EXPECT_EQ(transfer_.TransferByClipboard(QString::fromUtf8("0A1B\r\nЖ"), shown, &window), "");
  EXPECT_EQ(shown, QString::fromUtf8("0A1B\r\nЖ"));
  EXPECT_EQ(window, "<clipboard>");
  EXPECT_EQ(ReadClipboard(), QString::fromUtf8("0A1B\r\nЖ"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "xcb");
  // No desktop bus: a tray icon docks in the tests' tray.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sorvex-no-bus");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
