// Another program on the clipboard, played by the tests: it takes the
// clipboard on a connection of its own, as xclip does, and hands out its
// text to whoever asks while the test lets it. No Xlib in this header.
#pragma once

#include <memory>
#include <string>

namespace x11test {

class XClipboardOwner {
 public:
  // On $DISPLAY; Ok() tells whether that worked.
  explicit XClipboardOwner(const std::string& AText);
  ~XClipboardOwner();
  XClipboardOwner(const XClipboardOwner&) = delete;
  XClipboardOwner& operator=(const XClipboardOwner&) = delete;
  bool Ok() const;

  // Takes the clipboard now (the server's time); true once the server has
  // made it the owner, so that everything the server does after it sees the
  // clipboard taken.
  bool Take();
  bool Owns();
  // Answers the requests for its text that have come.
  void Serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace x11test
