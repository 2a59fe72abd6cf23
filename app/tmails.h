// The settings window TMails: the one window of the program and the owner of
// everything it uses. It holds the controls that are the live store of the
// settings, the tray icon with its menu, and the poll timer, and it is the
// StatusReporter and the JournalSettings of the plain classes that do the
// work. Created hidden; only the tray icon shows at start.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <string_view>

#include "app/clock.h"
#include "app/journal_writer.h"
#include "app/status_report.h"
#include "app/tray_stand_in.h"
#include "app/typing_limit_edit.h"

namespace kvmail {

// How long a balloon stays up, in milliseconds.
inline constexpr int kBalloonMilliseconds = 10000;

class TMails : public QWidget, public StatusReporter, public JournalSettings {
  Q_OBJECT

 public:
  // With tray_available false (a desktop without a notification area), a
  // TrayStandIn window is shown in place of the tray icon and carries its
  // balloon texts and its two commands.
  explicit TMails(bool tray_available = QSystemTrayIcon::isSystemTrayAvailable());
  ~TMails() override;

  // Shows text in a new balloon (its first kBalloonMaxChars characters), in
  // the status line StaticText1 (whole), and as a line on standard error.
  void ShowStatus(std::string_view text) override;

  // Appends one journal line (see JournalWriter); false when it did not land.
  bool AppendJournalLine(std::string_view piece) { return journal_.AppendJournalLine(piece); }

  // JournalSettings, read from the controls at the moment of asking.
  bool StampDateTime() const override;
  std::string Separator() const override;
  std::string JournalFileName() const override;

  // The window for a desktop without a notification area; nullptr otherwise.
  TrayStandIn* StandIn() const { return stand_in_.get(); }

  // The controls, named as placed, in the order they are built.
  QLabel Label1;
  QLabel Label2;
  QLabel Label3;
  QLabel Label4;
  QLabel Label5;
  QLabel Label6;
  QLabel Label7;
  QLabel Label8;
  QLabel Label9;
  QLineEdit Edit1;
  QLineEdit Edit2;
  QLineEdit Edit3;
  QLineEdit Edit4;
  QLineEdit Edit5;
  QLineEdit Edit6;
  QLabel StaticText1;
  QCheckBox CheckBox1;
  TypingLimitEdit Edit7;
  QCheckBox CheckBox2;
  TypingLimitEdit Edit8;
  QAction Ustawienia1;
  QAction N1;
  QAction Zakocz1;
  QMenu PopupMenu1;
  QSystemTrayIcon TrayIcon1;
  QTimer Timer1;

 public slots:
  // "Ustawienia": shows the window as it is and brings it to the front.
  void Ustawienia1Click();
  // "Zakończ": ends the program; a window still shown is hidden first, so its
  // contents are saved.
  void Zakocz1Click();
  // The poll timer's handler.
  void Timer1Timer();

 signals:
  // Emitted with the text of every balloon ShowStatus shows.
  void BalloonShown(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void BuildControls();
  void FormCreate();
  void FormHide();
  void FormCloseQuery(QObject* sender, bool& CanClose);
  // Whatever way the program ends, a shown window is hidden (and so saved) first.
  void PrepareToEnd();

  bool ForceClose = false;
  SystemClock clock_;
  JournalWriter journal_;
  std::unique_ptr<TrayStandIn> stand_in_;
};

}  // namespace kvmail
