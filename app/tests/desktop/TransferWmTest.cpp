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

#include "AppMessages.h"
#include "Transfer.h"
#include "common/QStringPrinter.h"
#include "x11/XProbe.h"
#include "x11/XRecorder.h"
#include "XDesktop.h"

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

class TypingUnderWm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(probe_.Ok());
    ASSERT_FALSE(probe_.WmName().empty()) << "no window manager: run under with-xvfb --wm";
    desktop_ = x11::XDesktop::Open();
    ASSERT_TRUE(desktop_);
    // A desktop's program answers clicks once it has come that far.
    if (const x11test::XWindow desk = probe_.DesktopWindow()) {
      ASSERT_TRUE(probe_.Ping(desk, kReactMs)) << "the desktop's program does not answer";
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
      there = probe_.WaitFor([&] { return probe_.KeyboardOnWmOrDesktop() && probe_.ActiveIsNoneOrDesktop(); },
                             kReactMs);
    }
    ASSERT_TRUE(there) << probe_.WmName() << " left the keyboard on " << probe_.Focus() << ", the active window "
                       << probe_.ActiveWindow();
    // The desktop's program may go on acting on the click after the
    // keyboard came to it (Xfce's desktop took it back from a window shown
    // just after): once it answers a ping sent now, it is done with it.
    if (const x11test::XWindow desk = probe_.FocusedDesktop()) {
      ASSERT_TRUE(probe_.Ping(desk, kReactMs)) << "the desktop's program does not answer";
    }
  }
  void GiveKeyboard(unsigned long AWindow) {
    desktop_->Activate(AWindow);
    ASSERT_TRUE(desktop_->WaitForeground(AWindow, kReactMs));
  }
  // AWindow shown as a window of ours (the program's main window), with
  // the keyboard.
  void ShowOwn(QWidget& AWindow) {
    AWindow.setWindowTitle("Sorvex");
    AWindow.resize(200, 100);
    AWindow.show();
    ASSERT_TRUE(WaitUntil([&] { return AWindow.windowHandle() && AWindow.windowHandle()->isExposed(); }));
    transfer_.SetOwnWindow(AWindow.winId());
    ASSERT_NO_FATAL_FAILURE(GiveKeyboard(AWindow.winId()));
  }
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
  EXPECT_EQ(window, "old") << "typed into the window of " << probe_.WmName();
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
  own.setFocusPolicy(Qt::StrongFocus);
  ASSERT_NO_FATAL_FAILURE(ShowOwn(own));
  // Done with announcing ours, it leaves the root as the test sets it.
  ASSERT_TRUE(probe_.WindowManagerCaughtUp(kReactMs));
  probe_.AnnounceActive(editor.Window());
  ASSERT_EQ(probe_.ActiveWindow(), editor.Window());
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
  ASSERT_NO_FATAL_FAILURE(ShowOwn(own));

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
