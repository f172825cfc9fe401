// The UUCP lock files by which serial programs announce that they use a
// port: "<lock dir>/LCK..<name>" holding the owner's process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace ylvane::sys {

// The process id a lock file's content names, or 0 when it names none.
// Lock writers use one of two forms: a binary int of 4 bytes (the old
// form), or ASCII digits with blanks around them and a newline at the end
// (the usual "%10d\n", or "%d\n"). Four bytes that end in a newline or are
// all digits and blanks are ASCII; any other 4 bytes are binary.
pid_t LockFileOwner(std::string_view content);

// Whether a live program other than this one (a host may mark the port
// itself before it opens it through the library) holds a lock on the
// device dev, which the path below /dev names. A stale lock (its process
// gone) or an unreadable one is none. Programs name a device in their lock by the last part
// of the path they opened ("pts/1" gives "LCK..1") or by the whole path
// below /dev with '_' for '/' ("LCK..pts_1"), and the path may be a link or
// another node of the same device: so a lock counts when its name is one
// the path or the file it finally leads to gives, or when the device its
// name stands for is dev.
bool DeviceLockedByOtherProcess(const std::string& path, dev_t dev);

// The busy rule of a port by its path below /dev, for opening it and for
// listing it alike: DeviceLockedByOtherProcess of the device the path leads
// to; with no device there, a live lock of another program on a name the
// path gives.
bool PortLockedByOtherProcess(const std::string& path);

}  // namespace ylvane::sys
