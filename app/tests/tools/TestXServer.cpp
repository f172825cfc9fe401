#include "TestXServer.h"

#include <optional>

namespace testtools {

namespace {
constexpr int kEndMs = 30000;
}

// The server lives as long as its command, which tells the display and
// then waits for its standard input to end: when the test closes it, or
// when the test dies.
TestXServer::TestXServer(int ATimeoutMs)
    : m_process({SORVEX_WITH_XVFB, "sh", "-c", "echo \"$DISPLAY\"; exec cat >/dev/null"}, CurrentEnvironment(),
                {.pipeIn = true, .captureOut = true}) {
  if (const std::optional<std::string> display = m_process.ReadLine(ATimeoutMs)) m_display = *display;
}

TestXServer::~TestXServer() {
  m_process.CloseInput();
  m_process.WaitExit(kEndMs);
}

}  // namespace testtools
