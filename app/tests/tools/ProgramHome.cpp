/*
 * Helpers for tests that run the real program: whole-file reads, a polling wait, a clipboard read
 * through xclip, and ProgramHome. ProgramHome makes a fresh temporary tree for HOME and the XDG
 * folders, and removes it in its destructor. ProgramEnvironment points a child's environment at
 * that tree. The settings calls read and write the file under ConfigDir.
 */
#include "ProgramHome.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace testtools {

namespace fs = std::filesystem;

std::string ReadFileText(const fs::path& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::u16string ReadUtf16LeFile(const fs::path& AFile) {
  const std::string bytes = ReadFileText(AFile);
  std::u16string text;
  // Each byte pair becomes one character, low byte first: the bytes 0x41 0x00 give 'A'. A trailing
  // odd byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += char16_t(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  return text;
}

bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  // The condition is checked before the clock, so one that already holds returns true even with a
  // timeout of 0.
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadClipboard(const std::string& ADisplay) {
  Environment env = CurrentEnvironment();
  if (!ADisplay.empty()) env = WithVariable(env, "DISPLAY", ADisplay);
  ChildProcess xclip({"xclip", "-selection", "clipboard", "-o", "-target", "UTF8_STRING"}, env,
                     {.captureOut = true, .dropErr = true});  // quiet while the clipboard is empty
  // The output is read to its end before waiting, so xclip is not left blocked on a full pipe.
  std::string text = xclip.ReadOut(5000);
  // Any exit status other than 0, or no exit within the time, gives empty text.
  return xclip.WaitExit(5000) == 0 ? text : std::string();
}

ProgramHome::ProgramHome() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sorvex-home.XXXXXX";
  // On failure m_root stays empty: Ok() is false and the destructor removes nothing.
  if (!mkdtemp(pattern.data())) return;
  m_root = pattern;
  std::error_code ec;
  for (const char* dir : {"home", "config/Sorvex", "data", "cache", "state", "runtime"})
    fs::create_directories(m_root / dir, ec);
  // Only the owner may use the runtime folder, as XDG_RUNTIME_DIR asks.
  chmod((m_root / "runtime").c_str(), 0700);
}

ProgramHome::~ProgramHome() {
  std::error_code ec;
  if (!m_root.empty()) fs::remove_all(m_root, ec);
}

void ProgramHome::WriteSettings(const std::string& ALines) const {
  std::ofstream(ConfigDir() / "Sorvex.ini") << "[Main]\n" << ALines;
}

std::string ProgramHome::ReadSettings() const { return ReadFileText(ConfigDir() / "Sorvex.ini"); }

Environment ProgramHome::ProgramEnvironment() const {
  Environment env = CurrentEnvironment();
  env = WithVariable(env, "HOME", m_root / "home");
  env = WithVariable(env, "XDG_CONFIG_HOME", m_root / "config");
  env = WithVariable(env, "XDG_DATA_HOME", m_root / "data");
  env = WithVariable(env, "XDG_CACHE_HOME", m_root / "cache");
  env = WithVariable(env, "XDG_STATE_HOME", m_root / "state");
  env = WithVariable(env, "XDG_RUNTIME_DIR", m_root / "runtime");
  env = WithVariable(env, "QT_QPA_PLATFORM", "xcb");
  return WithoutVariable(env, "WAYLAND_DISPLAY");
}

}  // namespace testtools
