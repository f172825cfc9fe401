// The transfer log: its lines, its file name, and appends from several
// processes at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "AppUtils.h"
#include "TransferLog.h"
#include "common/FileSizeLimit.h"

namespace {

QByteArray Utf16Le(const QString& AText) {
  QByteArray b;
  for (QChar c : AText) {
    b.append(char(c.unicode() & 0xFF));
    b.append(char(c.unicode() >> 8));
  }
  return b;
}

QString FromUtf16Le(const QByteArray& ABytes) {
  QString s;
  for (qsizetype i = 0; i + 1 < ABytes.size(); i += 2)
    s += QChar(char16_t(uchar(ABytes[i]) | (uchar(ABytes[i + 1]) << 8)));
  return s;
}

QByteArray FileBytes(const QString& APath) {
  QFile f(APath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(TransferLog, LineFormatAndTags) {
  const QDateTime at(QDate(2024, 3, 7), QTime(9, 5, 3));
  EXPECT_EQ(TransferLogLine(at, ovkc_1K, true, "Wiegand 26", "123#4445\\r", "Notepad"),
            "07/03/2024 09:05:03  \"123#4445\\r\" -> \"Notepad\" [M1K: \"Wiegand 26\" (std)]\r\n");
  EXPECT_EQ(TransferLogLine(at, ovkc_Hid, false, "", "", ""),
            "07/03/2024 09:05:03  \"\" -> \"\" [HID: \"\"]\r\n");
  // A text that was not typed: why, in place of an arrow and a window.
  EXPECT_EQ(TransferLogLine(at, ovkc_Ex, true, "basic", "08 07\\r", "", "[not typed: no window]"),
            "07/03/2024 09:05:03  \"08 07\\r\" [not typed: no window] [Ex: \"basic\" (std)]\r\n");
  struct Case {
    TovkCardType type;
    const char* word;
  } cases[] = {{ovkc_UL, "MUL"}, {ovkc_1K, "M1K"},       {ovkc_Hid, "HID"},   {ovkc_Em, "EMM"},
               {ovkc_Cod433, "433"}, {ovkc_iCode, "iCode"}, {ovkc_Df, "MDF"}, {ovkc_4K, "M4K"},
               {ovkc_DS, "DS"},   {ovkc_Unk, "Ex"},       {ovkc_Ex, "Ex"}};
  for (const auto& c : cases) EXPECT_EQ(CardTypeLogWord(c.type), c.word) << int(c.type);
}

TEST(TransferLog, BytesOfALineInTheFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = TransferLogFileName(dir.path(), "ttyUSB0");
  const QDateTime at(QDate(2031, 12, 31), QTime(23, 59, 58));
  ASSERT_TRUE(AppendTextToFile(TransferLogLine(at, ovkc_DS, false, "K", "1\\r", "Ж"), file));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const char expected[] =
      "3\0" "1\0" "/\0" "1\0" "2\0" "/\0" "2\0" "0\0" "3\0" "1\0" " \0"
      "2\0" "3\0" ":\0" "5\0" "9\0" ":\0" "5\0" "8\0" " \0" " \0"
      "\"\0" "1\0" "\\\0" "r\0" "\"\0" " \0" "-\0" ">\0" " \0"
      "\"\0" "\x16\x04" "\"\0" " \0" "[\0" "D\0" "S\0" ":\0" " \0" "\"\0" "K\0" "\"\0" "]\0"
      "\r\0" "\n\0";
  EXPECT_EQ(f.readAll(), QByteArray(expected, sizeof expected - 1));
}

TEST(TransferLog, FileNamePerPortInsideTheFolder) {
  EXPECT_EQ(TransferLogFileName("/home/u/logs", "ttyUSB0"), "/home/u/logs/_ttyUSB0.log");
  EXPECT_EQ(TransferLogFileName("/home/u/logs", "pts/3"), "/home/u/logs/_pts_3.log");
  EXPECT_EQ(TransferLogFileName("/home/u/logs/", "ttyS0"), "/home/u/logs/_ttyS0.log");
  // No folder at all (no per-user folder to default to) is no file, never
  // one at the root of the file system.
  ASSERT_EQ(TransferLogFileName("", "ttyUSB0"), "");
  TTransferLog log;
  EXPECT_FALSE(log.Write("", "ttyUSB0", ovkc_UL, true, "f", "1", "w"));
  EXPECT_EQ(log.Problem(), "Could not write the transfer log: there is no folder for it");
}

TEST(TransferLog, WriteAppendsUtf16LittleEndianWithoutMark) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TTransferLog log;
  ASSERT_TRUE(log.Write(dir.path(), "pts/3", ovkc_Em, false, "Мой", "0A1B", "<clipboard>"));
  ASSERT_TRUE(log.Write(dir.path(), "pts/3", ovkc_Em, false, "Мой", "0A1C", "<clipboard>"));
  EXPECT_EQ(log.Problem(), "");
  QFile f(TransferLogFileName(dir.path(), "pts/3"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  const QString text = FromUtf16Le(bytes);
  const QStringList lines = text.split("\r\n");
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].endsWith("  \"0A1B\" -> \"<clipboard>\" [EMM: \"Мой\"]")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].endsWith("\"0A1C\" -> \"<clipboard>\" [EMM: \"Мой\"]"));
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(Utf16Le(text), bytes);  // no byte-order mark, nothing else
  ASSERT_GE(bytes.size(), 2);
  EXPECT_TRUE(bytes[0] >= '0' && bytes[0] <= '3' && bytes[1] == 0) << "the day first, no mark";

  // No folder: the line is lost, nothing is created, and the reason names
  // the file.
  EXPECT_FALSE(log.Write(dir.path() + "/missing", "ttyUSB0", ovkc_UL, true, "f", "1", "w"));
  EXPECT_FALSE(QDir(dir.path() + "/missing").exists());
  const QString problem = log.Problem();
  EXPECT_TRUE(problem.startsWith("Could not write the transfer log: " + dir.path() + "/missing/_ttyUSB0.log: "))
      << problem.toStdString();
  // The next line that goes in ends the problem.
  ASSERT_TRUE(log.Write(dir.path(), "pts/3", ovkc_Em, false, "Мой", "0A1D", "<clipboard>"));
  EXPECT_EQ(log.Problem(), "");
}

// A file that cannot take the whole line (a full disk, the file size limit)
// keeps the lines it had: the part that fitted is cut back, and the failure
// says why. The next append, with room again, lands right after them.
TEST(TransferLog, ALineThatDoesNotFitIsNotAppendedAtAll) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("_ttyUSB0.log");
  const QString first = "07/03/2024 09:05:03  \"1\" -> \"w\" [EX: \"basic\"]\r\n";
  ASSERT_TRUE(AppendTextToFile(first, file));
  QString why;
  {
    // Room for part of the next line, ending in the middle of a character.
    FileSizeLimit limit(rlim_t(Utf16Le(first).size() + 11));
    EXPECT_FALSE(AppendTextToFile(first, file, &why));
  }
  EXPECT_FALSE(why.isEmpty());
  EXPECT_EQ(FileBytes(file), Utf16Le(first));
  ASSERT_TRUE(AppendTextToFile("second\r\n", file));
  EXPECT_EQ(FileBytes(file), Utf16Le(first + "second\r\n"));
}

// A log torn before (a crash, or an older program on a full disk) may end in
// the middle of a line, even in the middle of a character. The next line
// starts on a character of its own and on a line of its own, so that it and
// everything after it read as the text they are.
TEST(TransferLog, ALineAfterATornOneStartsAlignedOnALineOfItsOwn) {
  struct Case {
    const char* what;
    QByteArray before;
    QString after;  // the whole file once "next" was appended
  } cases[] = {
      {"empty", QByteArray(), "next\r\n"},
      {"whole lines", Utf16Le("a\r\n"), "a\r\nnext\r\n"},
      {"torn in a character", Utf16Le("a\r\nto") + 'r', "a\r\nto\r\nnext\r\n"},
      {"torn between characters", Utf16Le("a\r\nto"), "a\r\nto\r\nnext\r\n"},
      {"one byte", QByteArray("x"), "next\r\n"},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("_pts_3.log");
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.before);
    }
    ASSERT_TRUE(AppendTextToFile("next\r\n", file)) << c.what;
    EXPECT_EQ(FileBytes(file), Utf16Le(c.after)) << c.what;
  }
}

// Runs in a child process: the first look at the log's size fails (EIO,
// as from a failing disk), later ones work; the kernel's seccomp filter
// answers the first from a supervising thread. The append must fail and
// leave the log as it was. Exit 0 when it did; 77: no seccomp here.
int AppendWhenTheFirstLookAtTheSizeFails(const QString& AFile) {
  const QByteArray before = FileBytes(AFile);
  int listener = -1;
  std::promise<int> handed;
  std::atomic<bool> failedOne{false};
  const int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) return 2;
  // Started before the filter, which then holds only for the appending thread.
  std::thread supervisor([&, fd = handed.get_future()]() mutable {
    const int l = fd.get();
    if (l < 0) return;
    for (;;) {
      pollfd p[2] = {{l, POLLIN, 0}, {stop, POLLIN, 0}};
      if (poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      seccomp_notif req{};
      if (ioctl(l, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) continue;
      seccomp_notif_resp resp{};
      resp.id = req.id;
      if (!failedOne.exchange(true)) {
        resp.error = -EIO;
      } else {
        resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      }
      ioctl(l, SECCOMP_IOCTL_NOTIF_SEND, &resp);
    }
  });
  // Every way of asking a descriptor's size goes to the supervisor.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fstat, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
    listener = int(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                           SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
  handed.set_value(listener);
  int result = 77;
  if (listener >= 0) {
    QString why;
    const bool appended = AppendTextToFile("second\r\n", AFile, &why);
    const QByteArray after = FileBytes(AFile);
    result = failedOne && !appended && !why.isEmpty() && after == before ? 0 : 1;
    if (result)
      std::fprintf(stderr, "looks failed: %d, appended: %d, %lld bytes before, %lld after\n",
                   int(failedOne.load()), int(appended), static_cast<long long>(before.size()),
                   static_cast<long long>(after.size()));
  }
  const uint64_t one = 1;
  if (write(stop, &one, sizeof one) != ssize_t(sizeof one)) return 2;
  supervisor.join();
  return result;
}

// A look at the log's size that fails leaves the place to cut back to
// unknown: the append must fail without cutting the log at all.
TEST(TransferLog, AFailedLookAtTheSizeLeavesTheLogWhole) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("_ttyUSB0.log");
  ASSERT_TRUE(AppendTextToFile("first\r\n", file));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(AppendWhenTheFirstLookAtTheSizeFails(file)), ::testing::ExitedWithCode(0), "");
}

// Another process that holds a file's lock (flock, as every writer of the
// log takes it) until it is let go, or until it ends with the test.
class LockHolder {
 public:
  explicit LockHolder(const QString& AFile) {
    int locked[2], release[2];
    if (pipe(locked) != 0) return;
    if (pipe(release) != 0) {
      close(locked[0]);
      close(locked[1]);
      return;
    }
    // Encoded before the fork: the copy of a process with threads allocates
    // nothing.
    const QByteArray name = QFile::encodeName(AFile);
    m_pid = fork();
    if (m_pid == 0) {
      close(locked[0]);
      close(release[1]);
      const int fd = open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      char c = 1;
      if (write(locked[1], &c, 1) != 1) _exit(1);
      while (read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(locked[1]);
    close(release[0]);
    m_release = release[1];
    char c = 0;
    m_held = m_pid > 0 && read(locked[0], &c, 1) == 1;
    close(locked[0]);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool Held() const { return m_held; }
  // Lets the lock go; true when the holder then ended cleanly.
  bool Release() {
    if (m_release >= 0) close(m_release);
    m_release = -1;
    if (m_pid <= 0) return false;
    int status = 0;
    const bool ended = waitpid(m_pid, &status, 0) == m_pid;
    m_pid = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t m_pid = -1;
  int m_release = -1;
  bool m_held = false;
};

// An append that has no wait of its own for a log that another program
// keeps locked gives up within a bound, says why and leaves the file as it
// was; once the lock goes, appends work again.
TEST(TransferLog, ALogLockedByAnotherProcessFailsTheAppendWithinABound) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("_ttyUSB0.log");
  const QString first = "first\r\n";
  ASSERT_TRUE(AppendTextToFile(first, file));
  LockHolder holder(file);
  ASSERT_TRUE(holder.Held()) << "the holder did not lock the log";

  QString why;
  auto append = std::async(std::launch::async, [&] { return AppendTextToFile("second\r\n", file, &why); });
  // Generous for a loaded machine, far below a frozen window's wait.
  const bool ended = append.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(holder.Release());  // lets a frozen append go on, so that the test ends
  ASSERT_TRUE(ended) << "the append waited for the lock without a bound";
  EXPECT_FALSE(append.get());
  EXPECT_FALSE(why.isEmpty());
  EXPECT_EQ(FileBytes(file), Utf16Le(first));
  ASSERT_TRUE(AppendTextToFile("third\r\n", file));
  EXPECT_EQ(FileBytes(file), Utf16Le(first + "third\r\n"));
}

// Waits, at most 10 s, until the log's problem is AProblem; the log tells
// of every change through the callback given to it.
class ChangesSeen {
 public:
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard<std::mutex> hold(m_lock);
      m_changed.notify_all();
    };
  }
  bool WaitProblem(const TTransferLog& ALog, const QString& AProblem) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return ALog.Problem() == AProblem; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
};

QString WaitingText(const QString& AFile) {
  return "The transfer log " + AFile + " is locked by another program: its lines wait until it is free.";
}

QString LostText(const QString& AFile, int ALines) {
  return "Could not write the transfer log: " + AFile + " stayed locked by another program; lines lost: " +
         QString::number(ALines) + ".";
}

// The file's lines after their time stamps, each with its CR LF.
QStringList Entries(const QString& AFile) {
  QStringList lines = FromUtf16Le(FileBytes(AFile)).split("\r\n");
  if (lines.last().isEmpty()) lines.removeLast();
  for (QString& l : lines) l = l.mid(19);
  return lines;
}

QString Entry(const QString& AShown) { return "  \"" + AShown + "\" -> \"<clipboard>\" [M1K: \"f\" (std)]"; }

// While another program holds the log's lock, lines are not lost and the
// writer does not wait: they wait, in their order, and the log says so.
// Once the lock goes they go in, in their order, and the log has nothing
// more to tell. Too many waiting lines: the later ones are lost, and told.
TEST(TransferLog, LinesForALockedLogWaitInOrderUntilTheLockGoes) {
  struct Case {
    const char* what;
    int lines;
    int lost;
  };
  const Case cases[] = {
      {"a few lines", 3, 0},
      {"more lines than may wait", int(TTransferLog::kMaxWaiting) + 2, 2},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = TransferLogFileName(dir.path(), "ttyUSB0");
    ChangesSeen changes;
    TTransferLog log(changes.Callback());
    ASSERT_TRUE(log.Write(dir.path(), "ttyUSB0", ovkc_1K, true, "f", "before", "<clipboard>")) << c.what;
    LockHolder holder(file);
    ASSERT_TRUE(holder.Held()) << c.what;
    for (int i = 0; i < c.lines; ++i)
      EXPECT_FALSE(log.Write(dir.path(), "ttyUSB0", ovkc_1K, true, "f", QString::number(i), "<clipboard>"))
          << c.what << ": " << i;
    EXPECT_EQ(log.Problem(), c.lost ? LostText(file, c.lost) : WaitingText(file)) << c.what;
    EXPECT_EQ(log.LinesLost(), c.lost) << c.what;
    EXPECT_EQ(Entries(file), QStringList{Entry("before")}) << c.what;

    EXPECT_TRUE(holder.Release()) << c.what;
    ASSERT_TRUE(changes.WaitProblem(log, "")) << c.what << ": " << log.Problem().toStdString();
    QStringList expected{Entry("before")};
    for (int i = 0; i < c.lines - c.lost; ++i) expected << Entry(QString::number(i));
    EXPECT_EQ(Entries(file), expected) << c.what;
    EXPECT_EQ(log.Close(0), "") << c.what;
  }
}

// At the end, the lines still waiting get a bounded while: those that go in
// within it are written, the others are lost and said to be.
TEST(TransferLog, AtTheEndWaitingLinesGetABoundedWhile) {
  struct Case {
    const char* what;
    bool lockGoes;  // while the end waits
  };
  for (const Case& c : {Case{"the lock stays", false}, Case{"the lock goes", true}}) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = TransferLogFileName(dir.path(), "pts/3");
    TTransferLog log;
    LockHolder holder(file);
    ASSERT_TRUE(holder.Held()) << c.what;
    for (const char* shown : {"1", "2"})
      EXPECT_FALSE(log.Write(dir.path(), "pts/3", ovkc_1K, true, "f", shown, "<clipboard>")) << c.what;
    if (c.lockGoes) {
      auto closed = std::async(std::launch::async, [&] { return log.Close(60000); });
      EXPECT_TRUE(holder.Release()) << c.what;
      EXPECT_EQ(closed.get(), "") << c.what;
      EXPECT_EQ(Entries(file), (QStringList{Entry("1"), Entry("2")})) << c.what;
    } else {
      EXPECT_EQ(log.Close(50), LostText(file, 2)) << c.what;
      EXPECT_EQ(FileBytes(file), "") << c.what;
      // Later lines go in at once, or are lost.
      EXPECT_FALSE(log.Write(dir.path(), "pts/3", ovkc_1K, true, "f", "3", "<clipboard>")) << c.what;
      EXPECT_EQ(log.Problem(), LostText(file, 3)) << c.what;
      EXPECT_TRUE(holder.Release()) << c.what;
      EXPECT_TRUE(log.Write(dir.path(), "pts/3", ovkc_1K, true, "f", "4", "<clipboard>")) << c.what;
      EXPECT_EQ(Entries(file), QStringList{Entry("4")}) << c.what;
    }
  }
}

TEST(TransferLog, TwoProcessesAppendingLeaveWholeLines) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.path() + "/_ttyUSB0.log";
  constexpr int kLines = 1000;
  // Long lines, so that a torn write would show.
  auto line = [](char AWho, int AIndex) {
    return QString("%1 %2 ").arg(AWho).arg(AIndex, 4, 10, QChar('0')) +
           QString(200, QChar(AWho)) + "\r\n";
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failed = 0;
    for (int i = 0; i < kLines; ++i) failed += !AppendTextToFile(line('b', i), file);
    _exit(failed ? 1 : 0);
  }
  int failed = 0;
  for (int i = 0; i < kLines; ++i) failed += !AppendTextToFile(line('a', i), file);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failed, 0);

  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QStringList lines = FromUtf16Le(f.readAll()).split("\r\n");
  ASSERT_EQ(lines.size(), 2 * kLines + 1);
  lines.removeLast();
  int next[2] = {0, 0};
  for (const QString& l : lines) {
    const char who = l.isEmpty() ? '?' : l[0].toLatin1();
    ASSERT_TRUE(who == 'a' || who == 'b') << l.toStdString();
    int& n = next[who - 'a'];
    ASSERT_EQ(l + "\r\n", line(who, n)) << "torn or out of order";
    ++n;
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

}  // namespace
