// The tests' own harness: the X servers it starts and the processes it
// leaves. Its faults show elsewhere only now and then, on another machine:
// a test that types into another test's server, or a program of a test
// still running, holding ctest's output, long after the test has ended.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tools/ChildProcess.h"
#include "tools/ProgramHome.h"
#include "tools/TestXServer.h"

namespace {

namespace fs = std::filesystem;
using testtools::ChildProcess;

constexpr int kStartMs = 30000;

// Whether process APid is running (a zombie has ended).
bool Alive(pid_t APid) {
  std::ifstream stat("/proc/" + std::to_string(APid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t end = line.rfind(')');
  return end != std::string::npos && line.size() > end + 2 && line[end + 2] != 'Z';
}

// Waits at most ATimeoutMs for process APid (not a child of ours) to end.
bool WaitGone(pid_t APid, int ATimeoutMs) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, APid, 0));
  if (fd < 0) return !Alive(APid);
  pollfd p{fd, POLLIN, 0};
  const bool ended = poll(&p, 1, ATimeoutMs) == 1;
  close(fd);
  return ended || !Alive(APid);
}

// The running processes whose environment holds AEntry ("NAME=value").
std::vector<std::string> ProcessesWith(const std::string& AEntry) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator("/proc", ec)) {
    const std::string name = dir.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(dir.path() / "environ", std::ios::binary);
    std::string entry;
    bool has = false;
    while (!has && std::getline(environ, entry, '\0')) has = entry == AEntry;
    if (!has || !Alive(std::stoi(name))) continue;
    std::string command = testtools::ReadFileText(dir.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    found.push_back(name + " " + command);
  }
  return found;
}

// The lock file of display ADisplay (":N").
std::string LockOf(const std::string& ADisplay) { return "/tmp/.X" + ADisplay.substr(1) + "-lock"; }

// The X servers' rule for a display number: the lock /tmp/.X<n>-lock holds
// the id of a live process, written as ten characters and a line feed.
// XWayland (weston's) and every X server choose their number by it. The
// lock's text, empty when there is none fit.
std::string ExpectDisplayLocked(const std::string& ADisplay) {
  const std::string text = testtools::ReadFileText(LockOf(ADisplay));
  EXPECT_EQ(text.size(), 11u) << LockOf(ADisplay) << ": \"" << text << "\"";
  if (text.size() != 11u) return {};
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(Alive(std::atoi(text.c_str()))) << LockOf(ADisplay) << " names a process that is gone: " << text;
  return text;
}

TEST(TestXServers, HoldTheirDisplayNumberByTheLockEveryXServerKeeps) {
  const char* display = getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "run under with-xvfb";
  {
    SCOPED_TRACE("the tests' own server");
    ExpectDisplayLocked(display);
  }

  std::string second, lock;
  {
    testtools::TestXServer server(kStartMs);
    SCOPED_TRACE("another server of a test");
    ASSERT_FALSE(server.Display().empty()) << "the second server did not start";
    EXPECT_NE(server.Display(), display);
    second = server.Display();
    lock = ExpectDisplayLocked(second);
    ASSERT_FALSE(lock.empty());
  }
  // Gone with its server (another test's server may have the number now).
  EXPECT_NE(testtools::ReadFileText(LockOf(second)), lock) << "the ended server's lock is left";
}

// A test's children end with the test, also where it ends without running
// a destructor: by exit() from Xlib's default I/O error handler, or killed.
TEST(ChildProcesses, EndWithTheTestHoweverItEnds) {
  const struct {
    const char* name;
    bool killed;  // else it calls exit()
  } cases[] = {{"exit", false}, {"killed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::fflush(nullptr);  // the copy's exit() writes out what it holds
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
      close(report[0]);
      // Never ended by the test; a child that ignores SIGTERM, as a
      // compositor spinning on a lost server did.
      auto* child = new ChildProcess({"sh", "-c", "trap '' TERM; exec sleep 1000"}, testtools::CurrentEnvironment());
      const pid_t pid = child->Pid();
      [[maybe_unused]] const ssize_t n = write(report[1], &pid, sizeof pid);
      if (!c.killed) std::exit(1);
      pause();
      _exit(0);
    }
    close(report[1]);
    pid_t child = -1;
    const bool told = read(report[0], &child, sizeof child) == sizeof child;
    close(report[0]);
    if (c.killed) kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    ASSERT_TRUE(told && child > 0) << "the test's child did not start";
    const bool gone = WaitGone(child, 10000);
    if (!gone) kill(child, SIGKILL);
    EXPECT_TRUE(gone) << "the child outlived its test";
  }
}

// with-xvfb returns only when nothing it or its command started is left:
// not the servers and window managers, not what the command left behind
// (here a process that ignores SIGTERM), also when with-xvfb itself is
// ended by a signal or by its parent's death. Everything there shares its
// runtime folder.
struct LeftCase {
  const char* name;
  const char* wm;  // with-xvfb's option; empty for none
  int endBy;       // 0: the command ends; else the signal with-xvfb gets
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

class WithXvfb : public ::testing::TestWithParam<LeftCase> {};

TEST_P(WithXvfb, LeavesNothingRunning) {
  const LeftCase& c = GetParam();
  std::vector<std::string> argv = {SORVEX_WITH_XVFB};
  if (*c.wm) argv.push_back(c.wm);
  const std::string left = "(trap '' TERM; exec sleep 1000) </dev/null >/dev/null 2>&1 & ";
  const std::string end = c.endBy ? "exec cat >/dev/null" : "exit 3";
  argv.insert(argv.end(), {"sh", "-c", left + "echo \"$XDG_RUNTIME_DIR\"; " + end});
  ChildProcess run(argv, testtools::CurrentEnvironment(), {.pipeIn = true, .captureOut = true});
  const std::optional<std::string> runtime = run.ReadLine(kStartMs);
  ASSERT_TRUE(runtime && !runtime->empty()) << "the command did not start";
  const std::string entry = "XDG_RUNTIME_DIR=" + *runtime;
  // Seen before it ends (a process in the middle of its exec shows no
  // environment for a moment).
  EXPECT_TRUE(testtools::WaitUntil([&] { return !ProcessesWith(entry).empty(); }, kStartMs))
      << "nothing found of a run that goes on";
  if (c.endBy) run.Signal(c.endBy);
  const std::optional<int> status = run.WaitExit(kStartMs);
  ASSERT_TRUE(status.has_value()) << "with-xvfb did not end";
  if (!c.endBy) {
    EXPECT_EQ(*status, 3) << "the command's status";
  }
  std::vector<std::string> running = ProcessesWith(entry);
  // Killed, with-xvfb cannot wait: what it started ends on its own
  // parent's death, a moment later.
  if (c.endBy == SIGKILL)
    testtools::WaitUntil([&] { return (running = ProcessesWith(entry)).empty(); }, kStartMs);
  EXPECT_TRUE(running.empty()) << "still running:\n" << ::testing::PrintToString(running);
  for (const std::string& r : running) kill(std::stoi(r), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Harness, WithXvfb,
                         ::testing::Values(LeftCase{"Plain", "", 0}, LeftCase{"Openbox", "--wm=openbox", 0},
                                           LeftCase{"Xfwm4", "--wm=xfwm4", 0},
                                           LeftCase{"Xfwm4EndedBySignal", "--wm=xfwm4", SIGTERM},
                                           LeftCase{"Killed", "", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
