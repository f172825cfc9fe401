// The transfer log: one line per card, appended to a file per port in the
// log folder.
#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Profiles.h"

// The short word of a card type in the log ("MUL", "M1K", ... "Ex").
QString CardTypeLogWord(TovkCardType ACardType);
// The log's tag: the word, a colon, a blank, the format name in double
// quotes, and " (std)" for a standard format.
QString TransferLogTag(TovkCardType ACardType, bool AStd, const QString& AFmtName);
// One line with its CR LF:
//   dd/mm/yyyy hh:mm:ss  "<shown text>" -> "<window title>" [<tag>]
// or, for a text that was not typed, why instead of the window:
//   dd/mm/yyyy hh:mm:ss  "<shown text>" <why> [<tag>]
QString TransferLogLine(const QDateTime& ATime, TovkCardType ACardType, bool AStd,
                        const QString& AFmtName, const QString& AShown, const QString& AWindow,
                        const QString& ANotTyped = QString());
// The file of a port: "<folder>/_<port>.log". A port name is a path below
// /dev, so its "/" (as in "pts/3") becomes "_" to keep the file inside the
// folder. Empty without a folder.
QString TransferLogFileName(const QString& ALogDir, const QString& APortName);
// The program's transfer log. A line goes into its port's file at once
// when it can. While another program holds the file's lock, the line waits,
// and the lines after it wait behind it; a thread of the log's own writes
// them, in their order, once the lock goes. The caller never waits for the
// lock. At most kMaxWaiting lines wait; lines beyond them are lost.
class TTransferLog {
 public:
  static constexpr size_t kMaxWaiting = 1000;
  // How long the program's end gives the lines still waiting.
  static constexpr int kExitWaitMs = 2000;

  // AChanged is called whenever Problem() may have changed: on the caller's
  // thread from Write, on the log's own thread as waiting lines go in or
  // are lost.
  explicit TTransferLog(std::function<void()> AChanged = {});
  // Close(0), when not closed yet.
  ~TTransferLog();
  TTransferLog(const TTransferLog&) = delete;
  TTransferLog& operator=(const TTransferLog&) = delete;

  // The line for now (local time), for the port's file. True when it went
  // in at once. Otherwise it waits for the file's lock, or it is lost: no
  // folder, a missing folder, an unwritable file or a full disk.
  bool Write(const QString& ALogDir, const QString& APortName, TovkCardType ACardType, bool AStd,
             const QString& AFmtName, const QString& AShown, const QString& AWindow,
             const QString& ANotTyped = QString());
  // What the user is to know of the log, in words: lines waiting for a
  // locked file (or lost, when too many waited), or why the last line
  // could not be written. Empty when every line so far went in.
  QString Problem() const;
  // The lines lost, while lines wait, because too many waited.
  int LinesLost() const;
  // Gives the lines still waiting at most AWaitMs to go in, then ends the
  // log's thread. The lines that did not go in are lost; the result says
  // so (empty when none were). Later lines go in at once or are lost.
  QString Close(int AWaitMs);

 private:
  struct Line {
    QString file;
    QString text;
  };
  void Run();
  // Waits before the next try of the first waiting line; false once the
  // end's time is up.
  bool WaitForLock(int ATry);
  void Changed();

  std::function<void()> m_changed;
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<Line> m_waiting;
  std::thread m_thread;
  bool m_closing = false;  // Close has begun: lines wait at most until m_closeBy
  std::chrono::steady_clock::time_point m_closeBy;
  int m_lost = 0;         // lines lost, since lines began to wait, because too many waited
  int m_lostAtClose = 0;  // lines lost to the lock at the end
  QString m_lostFile;     // the file of the last line lost
  QString m_error;        // the file and the reason of the last line that failed otherwise
};
