/*
 * Formats one line per card and appends it to a per-port file. Write tries the file once, and a
 * line it cannot write because the file is locked is queued in m_waiting. A single thread running
 * Run then writes the queue in order, retrying each line with the pauses from WaitForLock. Close
 * sets m_closing and a deadline, wakes both the thread and any pause, and joins the thread. All
 * shared state is guarded by m_lock, and the AChanged callback always runs with that lock
 * released.
 */
#include "TransferLog.h"

#include <algorithm>

#include "AppMessages.h"
#include "AppUtils.h"

QString CardTypeLogWord(TovkCardType ACardType) {
  switch (ACardType) {
    case ovkc_UL: return QStringLiteral("MUL");
    case ovkc_1K: return QStringLiteral("M1K");
    case ovkc_Hid: return QStringLiteral("HID");
    case ovkc_Em: return QStringLiteral("EMM");
    case ovkc_Cod433: return QStringLiteral("433");
    case ovkc_iCode: return QStringLiteral("iCode");
    case ovkc_Df: return QStringLiteral("MDF");
    case ovkc_4K: return QStringLiteral("M4K");
    case ovkc_DS: return QStringLiteral("DS");
    // Any card type not listed, including ones added to the enum later, is logged as "Ex".
    default: return QStringLiteral("Ex");
  }
}

QString TransferLogTag(TovkCardType ACardType, bool AStd, const QString& AFmtName) {
  // For example, ovkc_1K, format "Fmt" and AStd give M1K: "Fmt" (std).
  QString tag = CardTypeLogWord(ACardType) + QStringLiteral(": \"") + AFmtName + QLatin1Char('"');
  if (AStd) tag += QStringLiteral(" (std)");
  return tag;
}

QString TransferLogLine(const QDateTime& ATime, TovkCardType ACardType, bool AStd,
                        const QString& AFmtName, const QString& AShown, const QString& AWindow,
                        const QString& ANotTyped) {
  const QDate d = ATime.date();
  const QTime t = ATime.time();
  // A text that was not typed must not read as a transfer: no arrow, no
  // window.
  const QString whereTo = ANotTyped.isEmpty() ? QStringLiteral("\" -> \"") + AWindow + QStringLiteral("\" [")
                                              : QStringLiteral("\" ") + ANotTyped + QStringLiteral(" [");
  // %.2d zero-pads each field, so 9:05:07 is written 09:05:07.
  return QString::asprintf("%.2d/%.2d/%.4d %.2d:%.2d:%.2d  \"", d.day(), d.month(), d.year(),
                           t.hour(), t.minute(), t.second()) +
         AShown + whereTo + TransferLogTag(ACardType, AStd, AFmtName) + QStringLiteral("]\r\n");
}

QString TransferLogFileName(const QString& ALogDir, const QString& APortName) {
  if (ALogDir.isEmpty()) return QString();
  QString port = APortName;
  // For example, folder "logs" and port "pts/3" give logs/_pts_3.log; a missing trailing slash on
  // the folder is added.
  port.replace(QLatin1Char('/'), QLatin1Char('_'));
  QString dir = ALogDir;
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir + QLatin1Char('_') + port + QStringLiteral(".log");
}

TTransferLog::TTransferLog(std::function<void()> AChanged) : m_changed(std::move(AChanged)) {}

TTransferLog::~TTransferLog() { Close(0); }

void TTransferLog::Changed() {
  if (m_changed) m_changed();
}

bool TTransferLog::Write(const QString& ALogDir, const QString& APortName, TovkCardType ACardType, bool AStd,
                         const QString& AFmtName, const QString& AShown, const QString& AWindow,
                         const QString& ANotTyped) {
  const Line line{TransferLogFileName(ALogDir, APortName),
                  TransferLogLine(QDateTime::currentDateTime(), ACardType, AStd, AFmtName, AShown, AWindow,
                                  ANotTyped)};
  bool written = false;
  {
    std::unique_lock<std::mutex> hold(m_lock);
    if (line.file.isEmpty()) {
      m_error = QStringLiteral("there is no folder for it");
    } else if (!m_waiting.empty()) {
      // Behind the lines that wait, so that the log keeps the cards' order.
      if (m_waiting.size() < kMaxWaiting) {
        m_waiting.push_back(line);
      } else {
        ++m_lost;
        m_lostFile = line.file;
      }
    } else {
      // The mutex is released during file I/O so that Problem, LinesLost and Close are not blocked
      // by a slow write.
      hold.unlock();
      // One try: a lock held by another program is the log's thread's to
      // wait for, never the caller's.
      bool locked = false;
      QString why;
      // The retry callback returns false, so a locked file is tried once and reported through
      // locked instead of being waited on.
      written = AppendTextToFile(line.text, line.file, &why, [](int) { return false; }, &locked);
      hold.lock();
      if (written) {
        m_error.clear();
      } else if (!locked) {
        m_error = line.file + QStringLiteral(": ") + why;
      } else if (m_closing) {
        ++m_lostAtClose;
        m_lostFile = line.file;
      } else {
        m_waiting.push_back(line);
        // m_lost counts losses within one stretch of waiting, so a new stretch starts from zero.
        m_lost = 0;
        // The thread is started at most once: after it returns it stays joinable until Close joins
        // it.
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        m_wake.notify_all();
      }
    }
  }
  Changed();
  return written;
}

void TTransferLog::Run() {
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    m_wake.wait(hold, [this] { return !m_waiting.empty() || m_closing; });
    // Run returns only once closing has begun and the queue is empty; a queue that is still full
    // keeps being worked on until WaitForLock runs out of time.
    if (m_waiting.empty()) return;
    const Line line = m_waiting.front();
    hold.unlock();
    bool gaveUp = false;  // the lock held until the log's end
    QString why;
    const bool written =
        AppendTextToFile(line.text, line.file, &why, [this](int ATry) { return WaitForLock(ATry); }, &gaveUp);
    hold.lock();
    m_waiting.pop_front();
    // While lines wait, what the log tells depends on the first of them
    // only: unchanged, nothing to tell (a thousand lines may go in a row).
    const bool changed = !written || m_waiting.empty() || m_waiting.front().file != line.file;
    if (written) {
      m_error.clear();
    } else if (gaveUp) {
      ++m_lostAtClose;
      m_lostFile = line.file;
    } else {
      m_error = line.file + QStringLiteral(": ") + why;
    }
    if (!changed) continue;
    // Changed runs unlocked because the callback may call Problem, which takes the same
    // non-recursive mutex.
    hold.unlock();
    Changed();
    hold.lock();
  }
}

bool TTransferLog::WaitForLock(int ATry) {
  using namespace std::chrono;
  // Nothing tells when another program lets the lock go: it is tried
  // again after pauses that grow to a tenth of a second, each of which the
  // program's end cuts short.
  const auto pause = milliseconds(std::min(100, 1 << std::min(ATry, 7)));
  std::unique_lock<std::mutex> hold(m_lock);
  // timeUp can only be true during closing, so before Close each pause lasts its full length.
  const auto timeUp = [this] { return m_closing && steady_clock::now() >= m_closeBy; };
  auto until = steady_clock::now() + pause;
  if (m_closing) until = std::min(until, m_closeBy);
  // wait_until returns the predicate's value, so the result is false exactly when the close
  // deadline has passed.
  return !m_wake.wait_until(hold, until, timeUp);
}

QString TTransferLog::Problem() const {
  std::lock_guard<std::mutex> hold(m_lock);
  // Waiting lines take precedence over the other problems, then lines lost at close, then the last
  // error.
  if (!m_waiting.empty())
    return m_lost > 0 ? FormatAppMsg(msgLogLinesLost, {m_lostFile, int32_t(m_lost)})
                      : FormatAppMsg(msgLogLocked, {m_waiting.front().file});
  if (m_lostAtClose > 0) return FormatAppMsg(msgLogLinesLost, {m_lostFile, int32_t(m_lostAtClose)});
  if (!m_error.isEmpty()) return FormatAppMsg(msgLogNotWritten, {m_error});
  return QString();
}

int TTransferLog::LinesLost() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_waiting.empty() ? 0 : m_lost;
}

QString TTransferLog::Close(int AWaitMs) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // A second call, including the one from the destructor, returns empty without waiting again.
    if (m_closing) return QString();
    m_closing = true;
    m_closeBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(AWaitMs);
    m_wake.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> hold(m_lock);
  return m_lostAtClose > 0 ? FormatAppMsg(msgLogLinesLost, {m_lostFile, int32_t(m_lostAtClose)}) : QString();
}
