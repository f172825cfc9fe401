#include "XRequestCount.h"

#include <dlfcn.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <map>

namespace {

thread_local bool t_counting = false;
thread_local XRequestCount t_count;
// Per connection, the last request whose reply was waited for. Xlib waits
// for a reply once more when it looks at the next one (the answer is
// there by then): only a request after it costs a round trip.
thread_local std::map<xcb_connection_t*, uint64_t> t_lastWaited;

void NoteWait(xcb_connection_t* AConnection, uint64_t ARequest) {
  if (!t_counting) return;
  uint64_t& last = t_lastWaited[AConnection];
  if (ARequest <= last) return;
  last = ARequest;
  ++t_count.replies;
}

// The real function of that name, in the library after this executable.
template <class F>
F Next(const char* AName) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, AName));
}

}  // namespace

XRequestCounter::XRequestCounter() {
  t_count = {};
  t_counting = true;
}

XRequestCounter::~XRequestCounter() { t_counting = false; }

XRequestCount XRequestCounter::Count() const { return t_count; }

// Every XCB request ends up here (the other request functions of libxcb
// call it through the library's own symbol table).
extern "C" uint64_t xcb_send_request_with_fds64(xcb_connection_t* c, int flags, struct iovec* vector,
                                                const xcb_protocol_request_t* request, unsigned int num_fds,
                                                int* fds) {
  using Fn = uint64_t (*)(xcb_connection_t*, int, struct iovec*, const xcb_protocol_request_t*, unsigned, int*);
  static const Fn next = Next<Fn>("xcb_send_request_with_fds64");
  if (t_counting) ++t_count.requests;
  return next(c, flags, vector, request, num_fds, fds);
}

// Xlib's requests, written out in batches.
extern "C" int xcb_writev(xcb_connection_t* c, struct iovec* vector, int count, uint64_t requests) {
  using Fn = int (*)(xcb_connection_t*, struct iovec*, int, uint64_t);
  static const Fn next = Next<Fn>("xcb_writev");
  if (t_counting) t_count.requests += requests;
  return next(c, vector, count, requests);
}

extern "C" void* xcb_wait_for_reply(xcb_connection_t* c, unsigned int request, xcb_generic_error_t** e) {
  using Fn = void* (*)(xcb_connection_t*, unsigned int, xcb_generic_error_t**);
  static const Fn next = Next<Fn>("xcb_wait_for_reply");
  // XCB's 32-bit sequence numbers: the connection's requests in this
  // process are far from wrapping around.
  NoteWait(c, request);
  return next(c, request, e);
}

// Xlib waits here.
extern "C" void* xcb_wait_for_reply64(xcb_connection_t* c, uint64_t request, xcb_generic_error_t** e) {
  using Fn = void* (*)(xcb_connection_t*, uint64_t, xcb_generic_error_t**);
  static const Fn next = Next<Fn>("xcb_wait_for_reply64");
  NoteWait(c, request);
  return next(c, request, e);
}

// A checked request without a reply waits for the server as well.
extern "C" xcb_generic_error_t* xcb_request_check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  using Fn = xcb_generic_error_t* (*)(xcb_connection_t*, xcb_void_cookie_t);
  static const Fn next = Next<Fn>("xcb_request_check");
  NoteWait(c, cookie.sequence);
  return next(c, cookie);
}
