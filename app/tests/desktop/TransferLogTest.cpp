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
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <future>
#include <iterator>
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
  EXPECT_FALSE(WriteLog("", "ttyUSB0", ovkc_UL, true, "f", "1", "w"));
}

TEST(TransferLog, WriteLogAppendsUtf16LittleEndianWithoutMark) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(WriteLog(dir.path(), "pts/3", ovkc_Em, false, "Мой", "0A1B", "<clipboard>"));
  ASSERT_TRUE(WriteLog(dir.path(), "pts/3", ovkc_Em, false, "Мой", "0A1C", "<clipboard>"));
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
  QString why;
  EXPECT_FALSE(WriteLog(dir.path() + "/missing", "ttyUSB0", ovkc_UL, true, "f", "1", "w", {}, &why));
  EXPECT_FALSE(QDir(dir.path() + "/missing").exists());
  EXPECT_TRUE(why.startsWith(dir.path() + "/missing/_ttyUSB0.log: ")) << why.toStdString();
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

// Another program that locks the log and keeps the lock must not freeze
// the window, whose thread appends the lines: the append gives up within a
// bound, says why and leaves the file as it was; once the lock goes,
// appends work again.
TEST(TransferLog, ALogLockedByAnotherProcessFailsTheAppendWithinABound) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("_ttyUSB0.log");
  const QString first = "first\r\n";
  ASSERT_TRUE(AppendTextToFile(first, file));
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(locked[0]);
    close(release[1]);
    const int fd = open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    char c = 1;
    if (write(locked[1], &c, 1) != 1) _exit(1);
    while (read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(locked[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(locked[0], &c, 1), 1) << "the holder did not lock the log";
  close(locked[0]);

  QString why;
  auto append = std::async(std::launch::async, [&] { return AppendTextToFile("second\r\n", file, &why); });
  // Generous for a loaded machine, far below a frozen window's wait.
  const bool ended = append.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  close(release[1]);  // lets a frozen append go on, so that the test ends
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(ended) << "the append waited for the lock without a bound";
  EXPECT_FALSE(append.get());
  EXPECT_FALSE(why.isEmpty());
  EXPECT_EQ(FileBytes(file), Utf16Le(first));
  ASSERT_TRUE(AppendTextToFile("third\r\n", file));
  EXPECT_EQ(FileBytes(file), Utf16Le(first + "third\r\n"));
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
