#include "Transfer.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <vector>

#include "AppMessages.h"
#include "XDesktop.h"

namespace {

// The most of a target's title that is read: far more than the log keeps or
// a field shows, and no more than that from a title of any length.
constexpr size_t kTitleUnits = 1024;

// Runs a step of the typing's epilogue however the typing ended.
template <typename F>
class AtExit {
 public:
  explicit AtExit(F AFn) : m_fn(std::move(AFn)) {}
  ~AtExit() { m_fn(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  F m_fn;
};

x11::XDesktop::Key UsKey(uint32_t AKey) { return {AKey, UsShiftedSymbol(AKey)}; }

// How long another program's grab of the keyboard is waited for before a
// card is refused: a shortcut held down or a window switch is over by then,
// a menu the user has opened is not.
constexpr int kKeyboardGrabWaitMs = 1000;

// The plan's keys go to the X server under the typing's group.
class TypingSink final : public TKeySink {
 public:
  explicit TypingSink(x11::XDesktop::Typing& ATyping) : m_typing(ATyping) {}
  void PressKey(uint32_t AKey) override { m_typing.Press(UsKey(AKey)); }
  void ReleaseKey(uint32_t AKey) override { m_typing.Release(UsKey(AKey)); }

 private:
  x11::XDesktop::Typing& m_typing;
};

}  // namespace

std::unique_ptr<x11::XDesktop> OpenWindowsDesktop() {
  // Only a program shown on X11 types on X11; under another platform
  // plugin the display, if any, is not the user's. On X11 it is the one
  // the windows are on, which Qt's "-display" may have chosen over
  // $DISPLAY.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return native ? x11::XDesktop::OpenBeside(native->display()) : nullptr;
}

TTransfer::TTransfer() {
  x11::XDesktop* desktop = Desktop();
  if (!desktop) return;
  // Every window of the program is made by Qt's connection: known by its
  // id, whatever window the window manager has put around it.
  if (auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
    desktop->SetOwnClient(native->connection());
  // Without a window manager nothing else tells where the keyboard was
  // before it came to us.
  desktop->FollowFocus();
  m_focusNews = std::make_unique<QSocketNotifier>(desktop->ConnectionFd(), QSocketNotifier::Read);
  QObject::connect(m_focusNews.get(), &QSocketNotifier::activated, m_focusNews.get(),
                   [desktop] { desktop->ReadEvents(); });
}

TTransfer::~TTransfer() = default;

x11::XDesktop* TTransfer::Desktop() {
  if (!m_fDesktopTried) {
    m_fDesktopTried = true;
    m_desktop = OpenWindowsDesktop();
  }
  return m_desktop.get();
}

bool TTransfer::KeyboardAvailable() { return Desktop() != nullptr; }

QString TTransfer::TransferByKeyboard(const QString& AText, QString& AShown, QString* AWindow) {
  AShown.clear();
  x11::XDesktop* desktop = Desktop();
  if (!desktop) return AppMsg(msgNotTypedNoDisplay);
  // One look at the desktop for the whole card, ours coming back included:
  // the window manager and the windows' places are read once.
  x11::XDesktop::Round round(*desktop);
  // What the program asked of the server on its own connection is done
  // first: a menu closed just before lets the keyboard go there.
  auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (native) x11::XDesktop::SyncConnection(native->connection());
  // Another program holding the keyboard (its menu open, a shortcut held)
  // gets every key, whichever window has the focus: the Return at the end
  // of a card would choose an item of its menu.
  if (!desktop->WaitKeyboardFree(kKeyboardGrabWaitMs)) return AppMsg(msgNotTypedKeyboardHeld);

  x11::WindowId target = desktop->ForegroundWindow();
  // Qt shows a window anew, as another X window, when its stay-on-top flag
  // changes; where the old one had the keyboard, the keyboard falls back
  // onto no window at all. The user was still in ours, so it counts as
  // ours in front. The windows our (Qt's) connection made are ours by
  // their ids, also once they are gone.
  const bool oursLost =
      !target && m_ownWindow && desktop->KeyboardOnNoWindow() && desktop->Own(desktop->KeyboardLastIn());

  // A window of ours in front (the main window, or one of its dialogs):
  // the text goes to the window that had the keyboard before ours, and
  // ours comes back afterwards, whatever happens in between. Where that
  // window is not known (or gone), the first visible window below ours.
  bool switched = false;
  bool aboveCleared = false;
  // Where the keyboard followed the pointer, it does so again afterwards.
  bool followedPointer = false;
  const x11::WindowId main = m_ownWindow;
  const x11::WindowId front = oursLost ? main : target;
  AtExit restoreOwn([&] {
    if (aboveCleared) desktop->SetKeepAbove(main, true);
    if (switched) {
      desktop->Activate(front);
      if (!followedPointer || !desktop->FollowPointer()) desktop->WaitForeground(front, 500);
    }
  });
  if (oursLost || desktop->Own(target)) {
    followedPointer = desktop->KeyboardFollowsPointer();
    if (FTopMost && main) {
      desktop->SetKeepAbove(main, false);
      aboveCleared = true;
    }
    bool inner = false;
    x11::WindowId next = desktop->LastFocused(&inner);
    if (!next) next = desktop->WindowBelow(front);
    x11::WindowId arrived = 0;
    if (next) {
      desktop->Activate(next);
      switched = true;
      // The first key must not reach our window: wait until the focus moved,
      // and on into the inner window where the window keeps it. Once it is
      // there, that is the target, also where a window manager that had
      // announced it before names none for a moment while it announces it
      // anew (openbox does).
      arrived = desktop->WaitForeground(next, 500, inner);
    }
    target = arrived ? arrived : desktop->ForegroundWindow();
  }
  // Never into a window of ours.
  if (!target || desktop->Own(target)) return AppMsg(msgNotTypedNoWindow);

  // More of the title than the log keeps, so that the card road can tell
  // a title it cuts from one that just fits.
  if (AWindow) *AWindow = QString::fromStdU16String(desktop->WindowTitle(target, kTitleUnits));
  TypeInto(*desktop, AText, AShown);
  return QString();
}

void TTransfer::TypeInto(x11::XDesktop& ADesktop, const QString& AText, QString& AShown) {
  QString typed;
  const std::vector<TKeyStep> plan =
      MakeKeyPlan(AText, FPressKeyDelay, FReleaseKeyDelay, ADesktop.CapsLockOn(), &typed);
  std::vector<x11::XDesktop::Key> keys;
  for (const TKeyStep& step : plan)
    if (step.kind == TKeyStep::Press) keys.push_back(UsKey(step.value));

  // The US layout: a group lock for the time of the typing.
  x11::XDesktop::Typing typing(ADesktop, keys);
  // Blocking the user's own input meanwhile has no safe X11 counterpart (a
  // keyboard grab would swallow our keys too), so it is not done. At least
  // 300 ms pass between the last release and the layout going back: the
  // target may still be reading its keys.
  TypingSink sink(typing);
  TypePlan(plan, FReleaseKeyDelay, sink, *m_sleeper);
  AShown = typed;
  typing.RestoreLayout();
}

namespace {

// How long the news of another program's taking of the clipboard may take
// to be handled. It has reached Qt's connection by the time we know the
// clipboard is taken, so this bounds a server without XFixes (no news
// comes) rather than the usual wait.
constexpr int kClipboardNewsMs = 500;

// Lets Qt handle the X events that have come for it until it tells of a
// change of the clipboard's owner, at most AMs. The user's input waits
// for the card's road to end, as it does while keys are typed; what else
// runs meanwhile is the window system's and the program's own work, which
// hands no card over while one is on the road.
void AwaitClipboardNews(int AMs) {
  QEventLoop loop;
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &loop, [&loop](QClipboard::Mode AMode) {
    if (AMode == QClipboard::Clipboard) loop.quit();
  });
  QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

QString TTransfer::TransferByClipboard(const QString& AText, QString& AShown, QString* AWindow) {
  AShown.clear();
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(AText, QClipboard::Clipboard);
  TClipboardHolder holder = ClipboardHolder(AText);
  if (holder == TClipboardHolder::Another) {
    // Qt claims the clipboard with the time of the last X event it has
    // handled, and the X server ignores a claim older than the owner's. The
    // news of the other program's taking (an XFixes event) carries a later
    // time, and Qt takes that time once it has handled the news: the claim
    // made after it holds, unless yet another program took the clipboard
    // in between.
    AwaitClipboardNews(kClipboardNewsMs);
    clipboard->setText(AText, QClipboard::Clipboard);
    holder = ClipboardHolder(AText);
  }
  if (holder == TClipboardHolder::Another) return AppMsg(msgNotCopiedTaken);
  if (holder == TClipboardHolder::Nobody) return AppMsg(msgNotCopiedNoOwner);
  AShown = AText;
  if (AWindow) *AWindow = QString::fromLatin1(kClipboardWindow);
  return QString();
}

// Who holds the clipboard, as other programs see it: we, with AText, or
// another program (or we, with another text), or nobody. Qt believes it
// holds the text once it has claimed the clipboard, whatever the X server
// made of the claim, so the server is asked. Without X11 Qt's clipboard is
// the only one, and what it says holds.
TTransfer::TClipboardHolder TTransfer::ClipboardHolder(const QString& AText) {
  x11::XDesktop* desktop = Desktop();
  auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!desktop || !native || !native->connection()) return TClipboardHolder::Us;
  // Qt's claim has reached the server before the owner is asked for.
  x11::XDesktop::SyncConnection(native->connection());
  const x11::WindowId owner = desktop->SelectionOwner("CLIPBOARD");
  if (!owner) return TClipboardHolder::Nobody;
  // Qt's clipboard window is one of the windows of Qt's connection; the
  // text it hands out is the one Qt holds.
  if (!desktop->Own(owner) ||
      QGuiApplication::clipboard()->text(QClipboard::Clipboard) != AText)
    return TClipboardHolder::Another;
  return TClipboardHolder::Us;
}
