// Sorvex: the card reader's keyboard, living in the notification area.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <QTranslator>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "AppConfig.h"
#include "AppDialogs.h"
#include "AppLanguage.h"
#include "AppMessages.h"
#include "CommandLine.h"
#include "MainForm.h"
#include "Startup.h"
#include "XDesktop.h"

namespace {

// A request to end from outside (the session ending, kill, Ctrl+C) goes the
// way Exit goes, so the window position and the settings are kept and the
// port is closed. The handler only writes a byte; the event loop does the
// rest.
int g_quitPipe[2] = {-1, -1};

void OnQuitSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_quitPipe[1], &byte, 1);
}

void QuitOnSignals(QApplication& AApp, TfmMain& AForm) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_quitPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, &AApp);
  // Through the window's Exit: a plain quit() would ask the window to close,
  // and the window only hides.
  QObject::connect(notifier, &QSocketNotifier::activated, &AForm, [&AForm] {
    char byte;
    [[maybe_unused]] const ssize_t n = read(g_quitPipe[0], &byte, 1);
    AForm.Exit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// The usage or the version on standard output. Output that cannot be
// written (a full disk, a closed stream) fails the command, as it fails a
// pipeline's other tools: said in one line, status 1.
int PrintInfo(const QString& AText) {
  const QByteArray bytes = AText.toLocal8Bit();
  if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size()) &&
      std::fflush(stdout) == 0)
    return 0;
  const int err = errno;
  std::fprintf(stderr, "Sorvex: cannot write to standard output: %s\n", std::strerror(err));
  return 1;
}

// With "Only one Instance" on, the running instance did not answer: it
// cannot show itself, and this start ends. The user hears why, in the
// language the window would have had, rather than seeing nothing come up.
int TellNoAnswer(TAppConfig& AConfig) {
  TALangs langs;
  EnumLanguages(langs);
  TAppLanguage language;
  if (const int lang = StartLangIndex(langs, AConfig.GetLanguage()); lang >= 0)
    LoadLanguage(language, langs[size_t(lang)]);
  const std::unique_ptr<QTranslator> qtTexts = InstallQtTranslation(language);
  const QString text = AppMsg(msgInstanceNoAnswer);
  std::fprintf(stderr, "Sorvex: %s\n", text.toLocal8Bit().constData());
  TScreenDialogs().ShowError(nullptr, text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CatchFileSizeSignal();

  // The arguments as given, before Qt takes its own out of them.
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  switch (InfoRequest(args)) {
    case TInfoRequest::Usage:
      return PrintInfo(UsageText());
    case TInfoRequest::Version:
      return PrintInfo(VersionText());
    case TInfoRequest::None:
      break;
  }
  const std::optional<QString> display = XDisplayOfStart(args, qEnvironmentVariable("DISPLAY"));
  if (display && (display->isEmpty() || !x11::XDesktop::Reachable(display->toStdString()))) {
    const QString message = NoXDisplayMessage(*display, qEnvironmentVariableIsSet("DISPLAY"));
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return 1;
  }
  // Qt is told X11 on its command line, which goes before $QT_QPA_PLATFORM
  // and the session type, and leaves the environment of the programs we
  // start as it was. In front, so that a "-platform" of the user's stays
  // the last word.
  std::vector<char*> qtArgv(argv, argv + argc);
  char platformSwitch[] = "-platform";
  char platformX11[] = "xcb";
  if (display && !qtArgv.empty()) qtArgv.insert(qtArgv.begin() + 1, {platformSwitch, platformX11});
  int qtArgc = static_cast<int>(qtArgv.size());
  qtArgv.push_back(nullptr);

  QApplication app(qtArgc, qtArgv.data());
  QApplication::setApplicationName(QStringLiteral("Sorvex"));
  QApplication::setQuitOnLastWindowClosed(false);

  TStartup start;
  switch (start.InitApp(QApplication::arguments().mid(1))) {
    case TStartOutcome::Run:
      break;
    case TStartOutcome::Shown:
      return 0;
    case TStartOutcome::NoAnswer:
      return TellNoAnswer(*start.config);
  }

  // Every instance listens for "show yourself", and does so before the next
  // one may look for it.
  TInstanceListener listener;
  TListenFailure why;
  const bool findable = listener.Listen(&why) != TListenResult::Failed;

  TScreenDialogs dialogs;
  TfmMain form(std::move(start.config), std::move(start.cmdLine), dialogs);
  if (form.InitFailed()) return 1;
  if (!findable) form.InstanceNotFindable(why);
  QObject::connect(&listener, &TInstanceListener::copyData, &form, &TfmMain::WMCopyData);
  start.DoneInit(form.Config());
  QuitOnSignals(app, form);
  return app.exec();
}
