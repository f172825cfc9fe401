// The real program where the display is not the plain one of its
// surroundings: told by Qt's "-display" to show itself on another X server
// than $DISPLAY names, started with Qt's platform settings pointing
// elsewhere, and in a real Wayland session (weston nested in the tests'
// Xvfb, with XWayland). Wherever its windows are, its cards must go there
// too: typed into the window that has the keyboard on that display, or put
// on that display's clipboard.
#include <gtest/gtest.h>

#include <QLibraryInfo>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/ChildProcess.h"
#include "tools/ProgramHome.h"
#include "tools/TestXServer.h"
#include "tools/VirtualReader.h"
#include "x11/XProbe.h"
#include "x11/XRecorder.h"

namespace {

namespace fs = std::filesystem;
using testtools::ChildProcess;
using testtools::Environment;
using testtools::ReadClipboard;
using testtools::VirtualReader;
using testtools::WaitUntil;
using x11test::XProbe;
using x11test::XRecorder;

constexpr int kStartMs = 30000;  // the sanitizer build starts slowly
constexpr int kCardMs = 10000;

// A card of the extended class and what "basic" makes of it.
const char* const kCardLine = "[0102030405060708]\r\n";
const char* const kCardText = "08 07 06 05 04 03\r";

// $DISPLAY names ADisplay while it lives: the tests' X tools open the
// display they are made on by that name.
class OnDisplay {
 public:
  explicit OnDisplay(const std::string& ADisplay) {
    if (const char* old = getenv("DISPLAY")) m_old = old;
    setenv("DISPLAY", ADisplay.c_str(), 1);
  }
  ~OnDisplay() {
    if (m_old)
      setenv("DISPLAY", m_old->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  OnDisplay(const OnDisplay&) = delete;
  OnDisplay& operator=(const OnDisplay&) = delete;

 private:
  std::optional<std::string> m_old;
};

// The process listening on X display ADisplay (":N"), by the credentials
// the kernel keeps of whoever made the listening socket; 0 when none.
pid_t DisplayListener(const std::string& ADisplay) {
  const std::string name = "/tmp/.X11-unix/X" + ADisplay.substr(1, ADisplay.find('.') - 1);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() + 1 >= sizeof addr.sun_path) return 0;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // abstract: a leading 0
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ucred cred{};
  socklen_t credLen = sizeof cred;
  const bool known = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 &&
                     getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0;
  if (fd >= 0) close(fd);
  return known ? cred.pid : 0;
}

// weston's surroundings. It takes XWayland's display number by the X lock
// files, which the tests' servers keep, and passes over a number whose
// socket it cannot bind (a server whose lock it cannot see: one that keeps
// none, or one of the host of a chroot, whose /tmp is another). weston 10
// reads the time zone for every line of its log, and where there is no zone
// file that read overwrites the error of the failed bind: it then takes the
// number all the same. A zone given as a rule is read from no file.
testtools::Environment WestonEnvironment(const fs::path& ARuntimeDir) {
  return testtools::WithVariable(
      testtools::WithVariable(testtools::CurrentEnvironment(), "XDG_RUNTIME_DIR", ARuntimeDir.string()), "TZ",
      "UTC0");
}

// weston on the tests' X server (its output a window there), with XWayland,
// its socket and runtime files in ARuntimeDir. Its log names the X display
// XWayland serves. Whatever goes wrong in a test, weston's log is shown.
class Weston {
 public:
  Weston(const fs::path& ARuntimeDir, const std::string& ASocket)
      : m_log(ARuntimeDir / "weston.log"),
        m_weston({"weston", "--backend=x11-backend.so", "--xwayland", "--idle-time=0", "--socket=" + ASocket,
                  "--log=" + m_log.string()},
                 WestonEnvironment(ARuntimeDir), {.dropErr = true}) {
    const std::string said = "xserver listening on display ";
    WaitUntil(
        [&] {
          const std::string log = testtools::ReadFileText(m_log);
          const size_t at = log.find(said);
          if (at == std::string::npos) return false;
          const size_t end = log.find('\n', at);
          if (end == std::string::npos) return false;  // the line is not whole yet
          m_xDisplay = log.substr(at + said.size(), end - at - said.size());
          return true;
        },
        kStartMs);
  }
  ~Weston() {
    // Let it take XWayland down with it.
    m_weston.Signal(SIGTERM);
    m_weston.WaitExit(kStartMs);
    if (::testing::Test::HasFailure()) std::cerr << "weston's log:\n" << Log();
  }
  // The X display weston named for XWayland; empty when it named none.
  const std::string& XDisplay() const { return m_xDisplay; }
  // Whether that display is weston's: its socket (the abstract one, which
  // clients try first) is one weston listens on. A server of another test
  // may hold the number weston named, and a client of it would then never
  // reach XWayland.
  bool XDisplayIsWestons() const {
    return !m_xDisplay.empty() && DisplayListener(m_xDisplay) == m_weston.Pid();
  }
  std::string Log() const { return testtools::ReadFileText(m_log); }

 private:
  fs::path m_log;
  ChildProcess m_weston;
  std::string m_xDisplay;
};

// The program's window on ADisplay, anywhere in its window tree (a window
// manager puts its clients into frames); 0 when there is none.
unsigned long ProgramWindowOn(const std::string& ADisplay, pid_t APid) {
  OnDisplay on(ADisplay);
  XProbe probe;
  return probe.Ok() ? probe.ClientWindowOf(APid, "Sorvex") : 0;
}

// The program with a home of its own, reading its port from a pty, the
// extended class typed or copied as "basic".
class Program {
 public:
  // A settings file beside the program would be taken instead of ours.
  Program() { EXPECT_FALSE(fs::exists(fs::path(SORVEX_PROGRAM).parent_path() / "Sorvex.ini")); }
  // Environment as the program gets it unless a test changes it.
  Environment BaseEnvironment() const {
    // No desktop bus: nothing of the tests' surroundings answers there.
    return testtools::WithVariable(home.ProgramEnvironment(), "DBUS_SESSION_BUS_ADDRESS",
                                   "unix:path=" + (home.Root() / "no-bus").string());
  }
  void Start(int AMethod, const Environment& AEnv, const std::vector<std::string>& AArgs = {}) {
    ASSERT_TRUE(home.Ok());
    ASSERT_TRUE(reader.Ok());
    fs::create_directories(home.Root() / "logs");
    home.WriteSettings("TransMethod=" + std::to_string(AMethod) + "\nPressKeyDelay=0\nReleaseKeyDelay=0\n" +
                       "TransLog=1\nLogDir=" + (home.Root() / "logs").string() + "\n");
    std::vector<std::string> argv = {SORVEX_PROGRAM, "-p" + reader.PortName(), "-sEXbasic"};
    argv.insert(argv.end(), AArgs.begin(), AArgs.end());
    process = std::make_unique<ChildProcess>(argv, AEnv, testtools::ChildStreams{.errFile = errFile()});
    ASSERT_TRUE(process->Started());
    ASSERT_TRUE(reader.WaitOpened(kStartMs)) << "the program did not open its port; it said: " << Said();
  }
  std::string errFile() const { return (home.Root() / "stderr").string(); }
  // The transfer log's text, its characters beyond ASCII as '?'.
  std::string LogText() const {
    std::string port = reader.PortName();
    std::replace(port.begin(), port.end(), '/', '_');
    std::string text;
    for (char16_t c : testtools::ReadUtf16LeFile(home.Root() / "logs" / ("_" + port + ".log")))
      text += c < 0x80 ? char(c) : '?';
    return text;
  }
  std::string Said() const { return testtools::ReadFileText(errFile()); }

  testtools::ProgramHome home;
  VirtualReader reader;
  std::unique_ptr<ChildProcess> process;
};

// Qt's "-display" puts the program's windows on another X server than
// $DISPLAY names, or names one where $DISPLAY names none. Each display has
// an editor with the keyboard: the card belongs to the one where the
// program's windows are.
struct DisplayCase {
  const char* name;
  bool displaySet;  // $DISPLAY names the tests' own server; else it is not set
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class ProgramOnAnotherDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ProgramOnAnotherDisplay, TypesWhereItsWindowsAre) {
  const DisplayCase& c = GetParam();
  XProbe probeA;
  ASSERT_TRUE(probeA.Ok()) << "no X server";
  testtools::TestXServer serverB(kStartMs);
  ASSERT_FALSE(serverB.Display().empty()) << "the second X server did not start";

  XRecorder editorA("Editor on A");
  ASSERT_TRUE(editorA.Ok());
  std::unique_ptr<XProbe> probeB;
  std::unique_ptr<XRecorder> editorB;
  {
    OnDisplay onB(serverB.Display());
    probeB = std::make_unique<XProbe>();
    editorB = std::make_unique<XRecorder>("Editor on B");
  }
  ASSERT_TRUE(probeB->Ok());
  ASSERT_TRUE(editorB->Ok());

  Program program;
  Environment env = program.BaseEnvironment();
  if (!c.displaySet) env = testtools::WithoutVariable(env, "DISPLAY");
  ASSERT_NO_FATAL_FAILURE(program.Start(0, env, {"-display", serverB.Display()}));
  ASSERT_NE(probeB->WaitWindow(program.process->Pid(), XProbe::Kind::Main, "Sorvex", kStartMs), 0u)
      << "the program's window did not appear on the display it was given";
  // Without a window manager the input focus decides where keys go.
  ASSERT_TRUE(probeA.GiveFocus(editorA.Window(), 5000));
  ASSERT_TRUE(probeB->GiveFocus(editorB->Window(), 5000));

  ASSERT_TRUE(program.reader.Send(kCardLine));
  EXPECT_TRUE(editorB->WaitFor(kCardText, kCardMs)) << "typed on B: \"" << editorB->Text() << "\"";
  EXPECT_EQ(editorA.Text(), "") << "typed on the display $DISPLAY names";
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramOnAnotherDisplay,
                         ::testing::Values(DisplayCase{"DisplaySetToAnother", true},
                                           DisplayCase{"DisplayNotSet", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program types and copies through X11 only, so wherever an X display
// answers it shows itself there, whatever Qt's platform setting and the
// session type ask for.
TEST(PlatformSetting, TheProgramComesUpOnXWhateverItSays) {
  const struct {
    const char* platform;  // $QT_QPA_PLATFORM; nothing: not set
    const char* session;   // $XDG_SESSION_TYPE
  } cases[] = {
      {nullptr, "wayland"}, {"wayland", "wayland"}, {"wayland;xcb", "x11"}, {"bogus", "x11"}, {"offscreen", "x11"},
  };
  XProbe probe;
  ASSERT_TRUE(probe.Ok()) << "no X server";
  for (const auto& c : cases) {
    const std::string name = c.platform ? c.platform : "(not set)";
    Program program;
    Environment env = program.BaseEnvironment();
    env = testtools::WithVariable(env, "XDG_SESSION_TYPE", c.session);
    // A Wayland display without a compositor: none of the tests' own runs here.
    env = testtools::WithVariable(env, "WAYLAND_DISPLAY", "wayland-none");
    env = c.platform ? testtools::WithVariable(env, "QT_QPA_PLATFORM", c.platform)
                     : testtools::WithoutVariable(env, "QT_QPA_PLATFORM");
    ASSERT_NO_FATAL_FAILURE(program.Start(1, env)) << name;
    EXPECT_NE(probe.WaitWindow(program.process->Pid(), XProbe::Kind::Main, "Sorvex", kStartMs), 0u)
        << name << ": no window on X; it said: " << program.Said();
    ASSERT_TRUE(program.reader.Send(kCardLine));
    std::string got;
    EXPECT_TRUE(WaitUntil([&] { return (got = ReadClipboard()) == kCardText; }, kCardMs))
        << name << ": clipboard \"" << got << "\"";
  }
}

// A Wayland session as a desktop sets it up: weston with XWayland, the
// session's variables, no platform chosen for Qt, Qt's Wayland platform
// installed. The program is an X client of XWayland: a card in clipboard
// mode reaches XWayland's clipboard, one typed reaches the XWayland window
// that has the keyboard, and one while a native Wayland window has it is
// not typed.
TEST(ProgramOnWayland, IsAnXWaylandClientThatCopiesAndTypes) {
  const fs::path plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
  ASSERT_TRUE(fs::exists(plugins / "platforms" / "libqwayland-generic.so"))
      << "Qt's Wayland platform is not installed in " << plugins << " (scripts/install-deps)";
  Program copying;
  ASSERT_TRUE(copying.home.Ok());
  const fs::path runtime = copying.home.Root() / "runtime";
  const std::string socket = "wayland-sorvex";
  Weston weston(runtime, socket);
  ASSERT_FALSE(weston.XDisplay().empty()) << "weston named no XWayland display";
  ASSERT_TRUE(weston.XDisplayIsWestons()) << "the display weston named, " << weston.XDisplay()
                                          << ", is another X server's";
  const std::string xwayland = weston.XDisplay();

  auto sessionEnvironment = [&](const Program& AProgram) {
    Environment env = AProgram.BaseEnvironment();
    env = testtools::WithVariable(env, "XDG_RUNTIME_DIR", runtime.string());
    env = testtools::WithVariable(env, "WAYLAND_DISPLAY", socket);
    env = testtools::WithVariable(env, "XDG_SESSION_TYPE", "wayland");
    env = testtools::WithVariable(env, "DISPLAY", xwayland);
    return testtools::WithoutVariable(env, "QT_QPA_PLATFORM");
  };

  ASSERT_NO_FATAL_FAILURE(copying.Start(1, sessionEnvironment(copying)));
  EXPECT_TRUE(WaitUntil([&] { return ProgramWindowOn(xwayland, copying.process->Pid()) != 0; }, kStartMs))
      << "the program has no window on XWayland; it said: " << copying.Said();
  ASSERT_TRUE(copying.reader.Send(kCardLine));
  std::string got;
  EXPECT_TRUE(WaitUntil([&] { return (got = ReadClipboard(xwayland)) == kCardText; }, kCardMs))
      << "clipboard \"" << got << "\"";
  copying.process.reset();

  // An editor of XWayland's, mapped after the program's window: weston
  // gives it the keyboard.
  Program typing;
  ASSERT_NO_FATAL_FAILURE(typing.Start(0, sessionEnvironment(typing)));
  ASSERT_TRUE(WaitUntil([&] { return ProgramWindowOn(xwayland, typing.process->Pid()) != 0; }, kStartMs))
      << "the program has no window on XWayland; it said: " << typing.Said();
  std::unique_ptr<XProbe> probe;
  std::unique_ptr<XRecorder> editor;
  {
    OnDisplay onXWayland(xwayland);
    probe = std::make_unique<XProbe>();
    editor = std::make_unique<XRecorder>("Editor on XWayland");
  }
  ASSERT_TRUE(probe->Ok());
  ASSERT_TRUE(editor->Ok());
  ASSERT_TRUE(probe->WaitFor([&] { return probe->Focus() == editor->Window(); }, kCardMs))
      << "weston did not give the editor the keyboard";
  ASSERT_TRUE(typing.reader.Send(kCardLine));
  EXPECT_TRUE(editor->WaitFor(kCardText, kCardMs)) << "typed: \"" << editor->Text() << "\"";

  // A native Wayland editor takes the keyboard: no X window has it, and the
  // card is not typed, and says so.
  ChildProcess waylandEditor({"weston-editor"}, sessionEnvironment(typing), {.dropErr = true});
  ASSERT_TRUE(probe->WaitFor([&] { return probe->Focus() <= 1; }, kCardMs))  // None or PointerRoot
      << "the Wayland editor did not take the keyboard";
  const std::string notTyped = "\"08 07 06 05 04 03\\r\" [not typed: no window to type into] [Ex: \"basic\" (std)]";
  ASSERT_TRUE(typing.reader.Send(kCardLine));
  EXPECT_TRUE(WaitUntil([&] { return typing.LogText().find(notTyped) != std::string::npos; }, kCardMs))
      << typing.LogText();
  EXPECT_EQ(editor->Text(), kCardText);
}

}  // namespace
