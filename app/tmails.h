// The settings window TMails: the one window of the program and the owner of
// everything it uses. It holds the controls that are the live store of the
// settings, the tray icon with its menu, the poll timer and the POP3 client,
// and it is the StatusReporter, the JournalSettings and the SettingsWindow of
// the plain classes that do the work. Created hidden; only the tray icon shows
// at start.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/clock.h"
#include "app/journal_writer.h"
#include "app/password_protection.h"
#include "app/poll_cycle.h"
#include "app/poll_state.h"
#include "app/settings_file.h"
#include "app/settings_steps.h"
#include "app/settings_window.h"
#include "app/status_report.h"
#include "app/tray_stand_in.h"
#include "app/typing_limit_edit.h"
#include "message/message.h"
#include "pop3/pop3.h"

namespace kvmail {

// How long a balloon stays up, in milliseconds.
inline constexpr int kBalloonMilliseconds = 10000;

// How long the POP3 client waits for a server reply, in milliseconds: a server
// that falls silent must not hold the program (its one thread) for ever.
inline constexpr int kPOP3ReadTimeoutMs = 60000;

class TMails : public QWidget,
               public StatusReporter,
               public JournalSettings,
               public PollSettings,
               public SettingsWindow {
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

  // PollSettings, read from the controls at the moment of asking.
  std::string Account() const override;
  bool SplitSubjects() const override;
  std::string SplitMark() const override;

  // SettingsWindow: the controls, and Timer1 behind the rule that an interval
  // it cannot fire at (0, or beyond what it can count) never starts it.
  SettingsValues ReadControls() const override;
  void WriteControls(const SettingsValues& values) override;
  void SetPollInterval(std::uint32_t milliseconds) override;
  void SetPollEnabled(bool enabled) override;
  // Timer1's interval and enabled state as last set; Timer1 itself runs only
  // when it is enabled and PollTimerFires(PollInterval()).
  std::uint32_t PollInterval() const { return poll_interval_ms_; }
  bool PollEnabled() const { return poll_enabled_; }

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
  // The connection security, in the free room of the port's row: "Brak",
  // "STARTTLS", "SSL/TLS" (item data: the settings line's value). A value it
  // does not know, loaded from the file, shows as a fourth item as it stands.
  QLabel Label10;
  QComboBox ComboBox1;
  QAction Ustawienia1;
  QAction N1;
  QAction Zakocz1;
  QMenu PopupMenu1;
  QSystemTrayIcon TrayIcon1;
  QTimer Timer1;
  // AutoLogin, user and password login, read time-out kPOP3ReadTimeoutMs,
  // IPv6 or IPv4 as the name resolves; server, account, password, UseTLS and
  // port are set by the apply step.
  TIdPOP3 IdPOP31;
  // The message every retrieval fills; the parts of the last one, and their
  // temporary files, live until the next retrieval or the end of the program.
  TIdMessage IdMessage1;

 public slots:
  // "Ustawienia": shows the window as it is and brings it to the front.
  void Ustawienia1Click();
  // "Zakończ": ends the program; a window still shown is hidden first, so its
  // contents are saved.
  void Zakocz1Click();
  // The poll timer's handler: one poll (PollCycle) with the timer off, so
  // the next poll comes one whole interval after this one ended.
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
  void UpdatePollTimer();
  // The user chose item `index` of ComboBox1: choosing "SSL/TLS" while the
  // port reads 110 makes it 995, and leaving it while the port reads 995 makes
  // it 110 again.
  void ComboBox1Activated(int index);

  bool ForceClose = false;
  SystemClock clock_;
  JournalWriter journal_;
  PasswordProtection protection_;
  SettingsFile settings_file_;
  SettingsSteps settings_steps_;
  PollState poll_state_;
  PollCycle poll_;
  std::uint32_t poll_interval_ms_ = 0;
  bool poll_enabled_ = false;
  std::unique_ptr<TrayStandIn> stand_in_;
  QString shown_security_;  // ComboBox1's value before the user's last choice
};

}  // namespace kvmail
