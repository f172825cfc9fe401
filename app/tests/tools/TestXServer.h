// Another X server of the tests beside the one they run on: an Xvfb
// started by with-xvfb (the tests' one way of starting a server), so that it
// takes its display number as every X server does and leaves nothing behind.
#pragma once

#include <string>

#include "ChildProcess.h"

namespace testtools {

class TestXServer {
 public:
  // Starts it and waits at most ATimeoutMs until it takes connections.
  explicit TestXServer(int ATimeoutMs);
  // Ends it and everything with-xvfb started for it.
  ~TestXServer();
  TestXServer(const TestXServer&) = delete;
  TestXServer& operator=(const TestXServer&) = delete;

  // ":N"; empty when it did not start.
  const std::string& Display() const { return m_display; }

 private:
  ChildProcess m_process;
  std::string m_display;
};

}  // namespace testtools
