// Counts the X requests a thread sends and the replies it waits for, on
// every X connection of the process: Qt's (XCB) and the delivery's own
// (Xlib, which hands its requests to XCB in batches). The benchmark's
// executable defines the XCB entry points these go through, so the
// libraries' calls reach the counter first and then the real functions.
// A request whose reply is waited for is a round trip to the X server
// (counted once, however often the library looks for its reply).
#pragma once

#include <cstdint>

struct XRequestCount {
  uint64_t requests = 0;
  uint64_t replies = 0;  // round trips
};

// While alive, counts what the constructing thread sends and waits for.
class XRequestCounter {
 public:
  XRequestCounter();
  ~XRequestCounter();
  XRequestCounter(const XRequestCounter&) = delete;
  XRequestCounter& operator=(const XRequestCounter&) = delete;
  // What was counted so far.
  XRequestCount Count() const;
};
