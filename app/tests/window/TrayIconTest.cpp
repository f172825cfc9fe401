// The tray icon's image on the offscreen platform: the active image exactly
// while the port is open, whatever the port list holds. The port is a
// pseudo-terminal, which no listing shows; closing its other end takes the
// device away under the open port, as pulling out a reader does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QSystemTrayIcon>

#include "AppConfig.h"
#include "AppDialogs.h"
#include "CommandLine.h"
#include "common/ConfigHome.h"
#include "common/WidgetTests.h"
#include "MainForm.h"
#include "Pty.h"
#include "ReaderPort.h"
#include "SysfsFixture.h"
#include "YvSeams.h"

namespace {

QImage Picture(const QIcon& AIcon) {
  return AIcon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The images by the names they are kept under: 0 inactive, 1 active.
QImage Inactive() { return Picture(QIcon(QStringLiteral(":/icons/riDISABL.xpm"))); }
QImage Active() { return Picture(QIcon(QStringLiteral(":/icons/riENABL.xpm"))); }

TEST(TrayIconImage, ActiveWhileThePortIsOpen) {
  ConfigHome home;
  ASSERT_TRUE(home.isValid());
  SysfsFixture sys;
  ylvane::SetSysRoot(sys.SysRoot());
  ylvane::SetLockDir(sys.LockDir());
  ASSERT_NE(Inactive(), Active());
  RecordingDialogs dialogs;
  {
    auto config = std::make_unique<TAppConfig>();
    config->SetFileName(home.filePath(QStringLiteral("Sorvex.ini")));
    config->BeginUpdate(false);
    TfmMain form(std::move(config), std::make_unique<TMyCmdLineInfo>(), dialogs);
    ASSERT_FALSE(form.InitFailed());
    form.Config().EndUpdate();
    QCoreApplication::processEvents();  // the deferred start-up
    auto* ports = form.findChild<QComboBox*>(QStringLiteral("cbPorts"));
    ASSERT_NE(ports, nullptr);
    auto shows = [&](bool AActive) {
      return form.ActiveIcon() == AActive && Picture(form.TrayIcon()->icon()) == (AActive ? Active() : Inactive());
    };
    EXPECT_TRUE(shows(false));

    // Open, though not listed (a pty, as the demo's reader).
    TestPty pty;
    ASSERT_TRUE(pty.Ok());
    ports->setEditText(QString::fromStdString(pty.Path().substr(5)));
    form.DoEnableCvt(true);
    ASSERT_TRUE(form.Port().Opened()) << dialogs.errors.join('|').toStdString();
    EXPECT_TRUE(shows(true));
    form.DoEnableCvt(false);
    EXPECT_TRUE(shows(false));

    // The device goes away under the open port: the image goes back by
    // itself, though the port stays switched on until switched off.
    form.DoEnableCvt(true);
    ASSERT_TRUE(shows(true));
    pty.CloseMaster();
    EXPECT_TRUE(WaitFor([&] { return shows(false); }));
    EXPECT_TRUE(form.Port().Opened());
    form.DoEnableCvt(false);
    EXPECT_TRUE(shows(false));
  }
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join('|').toStdString();
}

}  // namespace

int main(int argc, char** argv) { return RunWidgetTests(argc, argv); }
