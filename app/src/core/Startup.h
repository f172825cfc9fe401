// The program's start before and around the main window: the command line,
// the settings file, the single-instance rule, then the main window and
// the message loop.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "AppConfig.h"
#include "CommandLine.h"
#include "SingleInstance.h"

// How a start goes on after the single-instance rule.
enum class TStartOutcome {
  Run,       // this instance runs
  Shown,     // another instance of the user showed itself: this one ends
  NoAnswer,  // another one runs but did not answer (stopped or hung): this
             // one ends, and the user must hear why
};

struct TStartup {
  std::unique_ptr<TMyCmdLineInfo> cmdLine;
  std::unique_ptr<TAppConfig> config;
  TStartLock lock;  // held while this instance creates its window

  // Parses the command line, finds the settings file (beside the program
  // when one is there, else in the per-user folder; none without that
  // folder, which is said once on standard error) and opens the update that
  // spans the main window's creation. With "OneInstance" on, the outcome of
  // CheckSingleInstance; Run otherwise.
  TStartOutcome InitApp(const QStringList& AParams);
  // Looks for a running instance and asks it to show itself. The lock stays
  // held when none runs; a lock that cannot be made is said on standard
  // error and the start goes on without it.
  TStartOutcome CheckSingleInstance();
  // Right after the main window exists: lets the next instance go on and
  // writes the settings file once. AConfig is the settings object, now owned
  // by the window.
  void DoneInit(TAppConfig& AConfig);
};

// A write beyond the file size limit must fail like one to a full disk
// (EFBIG; the settings keep their old file, the log line is cut back), not
// end the program: the signal it raises is caught by a handler that does
// nothing.
void CatchFileSizeSignal();

// The settings file the program uses; empty when there is no per-user
// folder and none beside the program.
QString SettingsFilePath();

// The X display the window system is to open, tried before it is, since Qt
// ends a program whose display cannot be opened with an abort and a hint
// about reinstalling it. AArgs are the program's arguments as given (Qt's
// own "-platform" and "-display" among them, with one dash or two),
// ADisplay is $DISPLAY. Nothing when the command line asks for another
// platform than X11; an empty name when no display is given. Whenever
// there is one, the program runs its windows on X11, whatever
// $QT_QPA_PLATFORM or the session type say.
std::optional<QString> XDisplayOfStart(const QStringList& AArgs, const QString& ADisplay);
// The one line said when that display cannot be opened; ADisplaySet tells
// an empty $DISPLAY from one not set at all.
QString NoXDisplayMessage(const QString& ADisplay, bool ADisplaySet);
