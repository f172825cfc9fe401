// The X11 desktop as the delivery needs it: the foreground window, its
// title, the window below ours, moving the focus, and typing keys with XTest
// under a chosen keyboard group. Xlib stays inside the .cpp files: its
// macros (None, Bool, KeyPress...) break Qt's moc and Qt headers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;
struct _XDisplay;

namespace x11 {

using WindowId = unsigned long;

struct Connection;

class XDesktop {
 public:
  // A connection to ADisplay ($DISPLAY when empty); nothing when there is no
  // X server or it lacks the XTest or XKB extension.
  static std::unique_ptr<XDesktop> Open(const std::string& ADisplay = {});
  // A connection of its own to the X server that AOther (another Xlib
  // connection of this process, such as Qt's) is connected to, whatever
  // $DISPLAY says; nothing without AOther, as for Open.
  static std::unique_ptr<XDesktop> OpenBeside(_XDisplay* AOther);
  // Whether an X server answers on ADisplay ($DISPLAY when empty). Says
  // nothing on standard error, unlike a failing XOpenDisplay.
  static bool Reachable(const std::string& ADisplay);
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  // One card's look at the desktop. While a round lasts, what the window
  // manager is (its check window alive, what it supports), where windows
  // stand in the window tree and the screen's size are read once and
  // shared by every call, rather than asked for by each; what this
  // connection hears of windows being moved or destroyed meanwhile is taken
  // into account. Rounds may nest; the outermost one ends it.
  class Round {
   public:
    explicit Round(XDesktop& ADesktop);
    ~Round();
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;

   private:
    XDesktop& m_desktop;
  };

  // The windows the client on AConnection (an XCB connection of this
  // process: Qt's) makes are the program's own, by the resource ids the
  // server gave that client: the foreground window is told as one of them
  // when the keys would go into it, and the windows to give the keyboard to
  // are never among them.
  void SetOwnClient(xcb_connection_t* AConnection);
  // Whether AWindow is one of them (never without SetOwnClient).
  bool Own(WindowId AWindow);

  // The window that has the keyboard, when a user could be typing into it.
  // Keys go where the input focus is, or, where the keyboard follows the
  // pointer (the focus PointerRoot), into the window under the pointer:
  // the client window of that top-level window (under a window manager the
  // top-level window is its frame; the client is the window in it carrying
  // WM_STATE). Where a window manager keeps _NET_ACTIVE_WINDOW, the window
  // it names, unless the keys go into another top-level window (it names a
  // window before it moves the focus there, or the reverse); where it names
  // none, there is none. When the keys would go into a window of our own
  // (SetOwnClient), that window, whatever the window manager names active.
  // 0 when there is none, or when it is no window to type into: the root,
  // an override-redirect or off-screen window, the window manager's own
  // window, the desktop's window or a dock (a panel).
  WindowId ForegroundWindow();
  // The child of the root that contains AWindow (AWindow itself for a
  // top-level window); 0 for the root or an unknown window.
  WindowId TopLevelOf(WindowId AWindow);
  // Where the top-level window containing AWindow (under a window manager:
  // its frame) stands on the screen now; false for an unknown window.
  bool TopLevelPosition(WindowId AWindow, int& AX, int& AY);
  // Whether two windows are the same top-level window.
  bool SameTopLevel(WindowId A, WindowId B);
  // The title (_NET_WM_NAME, else WM_NAME) as UTF-16, at most AMaxUnits
  // units, never ending in half a surrogate pair.
  std::u16string WindowTitle(WindowId AWindow, size_t AMaxUnits);
  // The first window below AWindow in the stacking order (a running window
  // manager's _NET_CLIENT_LIST_STACKING, else the root's children) that is
  // not our own and that a user could type into (as for
  // ForegroundWindow); 0 when none.
  WindowId WindowBelow(WindowId AWindow);
  // The top-level window seen at a point of the screen (root coordinates):
  // the highest viewable child of the root containing it, override-redirect
  // windows (menus, tooltips) included; 0 when none.
  WindowId TopLevelAt(int AX, int AY);
  // Raises AWindow and gives it the focus (through the window manager when
  // one runs that keeps the active window).
  void Activate(WindowId AWindow);
  // Whether the keyboard follows the pointer (the focus PointerRoot).
  bool KeyboardFollowsPointer();
  // Lets the keyboard follow the pointer again, where no window manager
  // keeps the active window (one that does moves the focus itself, after
  // Activate); false when it was left to the window manager.
  bool FollowPointer();
  // Whether no other client holds the keyboard by a grab (as an open menu
  // does: every key goes to it, whichever window has the focus), waiting
  // at most ATimeoutMs for a grab to end. Found by a grab of our own, let
  // go at once.
  bool WaitKeyboardFree(int ATimeoutMs);
  // Waits until AWindow is the foreground window and holds the input focus,
  // at most ATimeoutMs. With AInner, until the focus has gone on into one
  // of AWindow's inner windows, as a toolkit moves it there in reply to
  // the focus its top-level window got: keys sent before that reach the
  // top-level window, where such a toolkit does not look for them. The
  // foreground window then (AWindow, or under a window manager the client
  // in that frame); 0 on time-out.
  WindowId WaitForeground(WindowId AWindow, int ATimeoutMs, bool AInner = false);

  // Following the keyboard. Without a window manager the stacking order
  // tells nothing about where the keyboard was: a window gets the focus
  // without coming to the front. From FollowFocus on, this connection
  // hears of the focus entering every top-level window there is or comes,
  // and keeps the order in which they had it. The news arrive on
  // ConnectionFd(); ReadEvents() takes in what is there (the waits of this
  // class do too).
  void FollowFocus();
  int ConnectionFd() const;
  void ReadEvents();
  // The window to give the keyboard back to: of the top-level windows that
  // had the focus, the one that had it last, is not our own and is a
  // window a user could type into, as for ForegroundWindow (under a window
  // manager: its client window). AInner,
  // when given, tells whether the focus was last on one of its inner
  // windows (toolkits keep it on a child window of their own); never under
  // a window manager. 0 when none.
  WindowId LastFocused(bool* AInner = nullptr);
  // The top-level window the focus was last seen to enter, also when that
  // window is gone since; 0 when none (or not following).
  WindowId KeyboardLastIn();
  // Whether the keyboard is on no window at all: the focus is None, or on
  // the root, where it falls back when the window that had it goes.
  bool KeyboardOnNoWindow();
  // The window manager's "above" state of a window; nothing without a
  // running one that supports it.
  void SetKeepAbove(WindowId AWindow, bool AOn);

  // The window that owns the selection ASelection ("CLIPBOARD"); 0 when
  // none does.
  WindowId SelectionOwner(const char* ASelection);
  // Returns once the X server has handled every request sent so far on
  // another connection of this process (Qt's own, AConnection), such as
  // the release of a menu's keyboard grab.
  static void SyncConnection(xcb_connection_t* AConnection);

  // The major opcode of the XInput extension on AConnection; 0 when the
  // server has none.
  static uint8_t XInputOpcode(xcb_connection_t* AConnection);
  // A mouse button pressed in a window, read from an event as the server
  // sends it to a client (an XCB event): the core event, or XInput 2's,
  // which toolkits ask for instead (AXiOpcode from XInputOpcode).
  struct PointerPress {
    WindowId window = 0;
    uint32_t button = 0;  // 1 the left one
  };
  static bool ReadButtonPress(const void* AEvent, uint8_t AXiOpcode, PointerPress& APress);

  // The keyboard: locked group, Caps Lock, and the group of the "us"
  // layout (from the layout names the keyboard was set up with).
  int CurrentGroup();
  void LockGroup(int AGroup);
  bool CapsLockOn();
  int GroupCount();
  int UsGroup();

  // A key by the two symbols of a US key: the unshifted one and the one
  // Shift gives (the same for keys without a second symbol).
  struct Key {
    uint32_t base;
    uint32_t shifted;
    bool operator==(const Key&) const = default;
  };
  // Reads the keyboard map again (FindKeycode works on the last one read).
  void RefreshKeyboardMap();
  // The keycode giving AKey in AGroup (levels 1 and 2 both matching), found
  // by scanning every key of the keyboard map; 0 when no key has it.
  int FindKeycode(const Key& AKey, int AGroup);

  // Typing under one group (the constructor is the switch to the US layout,
  // RestoreLayout the way back). The constructor locks the group of the "us"
  // layout, else the group that has the most of AKeys; keys that group
  // lacks are typed on spare (unused) keycodes, mapped before the first key
  // for the time of the typing. When there are more such keys than spare
  // keycodes, a spare is mapped anew once kSpareHoldMs have passed since
  // its last use. RestoreLayout puts back the group and the spares; the
  // destructor runs it too.
  class Typing {
   public:
    explicit Typing(XDesktop& ADesktop, const std::vector<Key>& AKeys);
    ~Typing();
    Typing(const Typing&) = delete;
    Typing& operator=(const Typing&) = delete;
    void Press(const Key& AKey) { Send(AKey, true); }
    void Release(const Key& AKey) { Send(AKey, false); }
    void RestoreLayout();
    int Group() const { return m_group; }

   private:
    struct Spare {
      int keycode;
      Key key;
      int64_t lastUseMs;
    };
    void Send(const Key& AKey, bool ADown);
    int SpareFor(const Key& AKey);

    XDesktop& m_desktop;
    int m_oldGroup = 0;
    int m_group = 0;
    bool m_ended = false;
    std::vector<int> m_freeKeycodes;
    std::vector<Spare> m_spares;
  };

  // How long a spare keycode stays mapped after its last use: clients read
  // the changed map after the key event, in their own time.
  static constexpr int kSpareHoldMs = 50;

 private:
  explicit XDesktop(std::unique_ptr<Connection> AConn);
  std::unique_ptr<Connection> m_conn;
};

}  // namespace x11
