#include "app/tmails.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/status_texts.h"
#include "app/termination_signals.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

// Exit code the watchdog passes to exit(). It differs from the codes tests expect (0 or 7), so a
// loop that nothing ended cannot pass as a normal end.
constexpr int kLoopTimedOut = 99;

// Runs the application's event loop with `start` queued as its first event.
// Returns what exec() returned, or kLoopTimedOut when nothing ended the loop.
int RunEventLoop(const std::function<void()>& start) {
  // A zero-delay single shot runs start only once exec() is handling events, so whatever start
  // causes (a quit, a close, a raised signal) is handled by the running loop.
  QTimer::singleShot(0, start);
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // If start never leads to an exit, the watchdog ends exec() after five seconds with
  // kLoopTimedOut, so a broken test fails on the returned code instead of hanging.
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(kLoopTimedOut); });
  watchdog.start(5000);
  // exec() returns the code given to exit() or quit(). The watchdog is a local, so it is destroyed
  // on return and cannot fire into a later test.
  return QApplication::exec();
}

// Records the show, hide and close events a widget receives, in order.
class EventLog : public QObject {
 public:
  // The filter sees the widget's events before the widget does, and events grows in the order they
  // are delivered.
  explicit EventLog(QWidget& widget) { widget.installEventFilter(this); }
  std::vector<QEvent::Type> events;
  int Count(QEvent::Type type) const {
    return static_cast<int>(std::count(events.begin(), events.end(), type));
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Close) {
      events.push_back(type);
    }
    // Returning false lets every event go on to the widget, so recording never changes how the
    // window behaves.
    return false;
  }
};

// Lists the top-level widgets that are currently visible, so a test can check that nothing else
// has been shown.
std::vector<QWidget*> VisibleTopLevels() {
  std::vector<QWidget*> shown;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible()) shown.push_back(widget);
  }
  return shown;
}

TEST(TMailsTest, StartsWithNothingButTheTrayIcon) {
  TMails mails(/*tray_available=*/true);
  EXPECT_FALSE(mails.isVisible());
  EXPECT_TRUE(VisibleTopLevels().empty());
  EXPECT_EQ(mails.StandIn(), nullptr);

  EXPECT_TRUE(mails.TrayIcon1.isVisible());
  EXPECT_EQ(mails.TrayIcon1.toolTip(), "KalVint Mail");
  EXPECT_TRUE(mails.TrayIcon1.icon().availableSizes().contains(QSize(16, 16)));
  EXPECT_EQ(mails.TrayIcon1.contextMenu(), &mails.PopupMenu1);
  const QList<QAction*> items = mails.PopupMenu1.actions();
  // The entries must be exactly Ustawienia1, a separator and then Zakocz1, in that order.
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0], &mails.Ustawienia1);
  EXPECT_EQ(items[0]->text(), "Ustawienia");
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2], &mails.Zakocz1);
  EXPECT_EQ(items[2]->text(), QString::fromUtf8("Zakończ"));

  EXPECT_FALSE(mails.Timer1.isActive());
}

TEST(TMailsTest, BuildsTheWindowAsPlaced) {
  TMails mails(true);
  EXPECT_EQ(mails.objectName(), "Mails");
  EXPECT_EQ(mails.windowTitle(), "Kalvint Mail ( ustawienia )");
  EXPECT_EQ(mails.size(), QSize(353, 275));
  EXPECT_EQ(mails.minimumSize(), mails.maximumSize());  // not resizable
  EXPECT_EQ(mails.windowType(), Qt::Tool);
  EXPECT_FALSE(mails.windowFlags() & Qt::WindowMinMaxButtonsHint);
  EXPECT_EQ(mails.font().family(), "Tahoma");
  EXPECT_EQ(mails.font().pointSize(), 8);

  // Labels and check boxes are placed for Tahoma; where the font in use needs
  // more room, a label grows to the left and a check box to the right.
  enum Grows { kFixed, kLeftward, kRightward };
  struct Row {
    const char* name;
    QRect geometry;
    const char* text;
    Grows grows = kFixed;
  };
  // Each geometry is {left, top, width, height}. For a leftward row only the right edge, top and
  // height must match; for example, Label1 must keep right() at 80 (8 + 73 - 1) while its left may
  // move below 8.
  const Row rows[] = {
      {"Label1", {8, 12, 73, 13}, "Serwer POP3 :", kLeftward},
      {"Label2", {8, 36, 73, 13}, "Konto :", kLeftward},
      {"Label3", {8, 60, 73, 13}, "Hasło :", kLeftward},
      {"Label4", {8, 84, 73, 13}, "Port :", kLeftward},
      {"Label5", {8, 108, 73, 13}, "Interwał (s) :", kLeftward},
      {"Label6", {8, 140, 73, 13}, "Plik CSV :", kLeftward},
      {"Label7", {0, 252, 81, 13}, "Ostatni status :", kLeftward},
      {"Label8", {8, 204, 73, 13}, "Separator :", kLeftward},
      {"Label9", {8, 228, 73, 13}, "Znak podziału :", kLeftward},
      {"Edit1", {88, 8, 257, 21}, ""},
      {"Edit2", {88, 32, 257, 21}, ""},
      {"Edit3", {88, 56, 129, 21}, ""},
      {"Edit4", {88, 80, 65, 21}, "110"},
      {"Edit5", {88, 104, 65, 21}, "60"},
      {"Edit6", {88, 136, 257, 21}, ""},
      // Without a settings file, the first check's status.
      {"StaticText1", {88, 252, 257, 17}, "Nie podano nazwy pliku CSV."},
      {"CheckBox1", {96, 160, 121, 17}, "Dodaj datę i godzinę", kRightward},
      {"Edit7", {88, 200, 17, 21}, ""},
      {"CheckBox2", {96, 176, 161, 17}, "Dziel wiersz na kolejne wpisy", kRightward},
      {"Edit8", {88, 224, 17, 21}, ""},
  };
  // Each row is traced by its name, so a failed expectation names the widget.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* widget = mails.findChild<QWidget*>(row.name);
    ASSERT_NE(widget, nullptr);
    const QRect placed = widget->geometry();
    EXPECT_EQ(placed.top(), row.geometry.top());
    EXPECT_EQ(placed.height(), row.geometry.height());
    switch (row.grows) {
      case kFixed:
        EXPECT_EQ(placed, row.geometry);
        break;
      case kLeftward:  // up to the window's left edge
        EXPECT_EQ(placed.right(), row.geometry.right());
        EXPECT_LE(placed.left(), row.geometry.left());
        // A grown label must be wide enough for its text, but it never needs more than the room up
        // to x 0, which is right() + 1 pixels.
        EXPECT_GE(placed.width(), std::min(widget->sizeHint().width(), placed.right() + 1));
        break;
      case kRightward:  // up to the window's right margin
        EXPECT_EQ(placed.left(), row.geometry.left());
        EXPECT_GE(placed.width(), row.geometry.width());
        // A grown check box may widen up to the window width less an 8-pixel margin; with a width
        // of 353, its right edge may be at most 345.
        EXPECT_LE(placed.right(), mails.width() - 8);
        EXPECT_GE(placed.width(),
                  std::min(widget->sizeHint().width(), mails.width() - 8 - placed.left()));
        break;
    }
    EXPECT_EQ(widget->minimumSize(), widget->maximumSize());  // fixed size
    QString text;
    // qobject_cast gives null for any other class, so only the branch that matches the widget's
    // class sets text.
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      text = edit->text();
      EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(Qt::blue));
      EXPECT_EQ(edit->font().family(), "Tahoma");
      EXPECT_EQ(edit->font().pointSize(), 8);
    }
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      text = box->text();
      EXPECT_FALSE(box->isChecked());
    }
    EXPECT_EQ(text, QString::fromUtf8(row.text));
    // Rows whose names start with L are the labels. They are right-aligned, so their text ends
    // next to the field.
    if (row.name[0] == 'L') {
      EXPECT_TRUE(static_cast<QLabel*>(widget)->alignment() & Qt::AlignRight);
    }
  }
  EXPECT_EQ(mails.StaticText1.frameShadow(), QFrame::Sunken);

  mails.Edit3.setText("tajne");
  // Edit3 shows one mask character per character typed: five letters give five asterisks.
  EXPECT_EQ(mails.Edit3.displayText(), "*****");
}

TEST(TMailsTest, TabOrderFollowsTheTable) {
  TMails mails(true);
  QStringList order;
  QWidget* widget = &mails.Edit1;
  do {
    // Walks the focus chain once around from Edit1 and keeps only the widgets Tab can reach, so
    // the list is the order in which Tab visits them.
    if (widget->focusPolicy() & Qt::TabFocus) order << widget->objectName();
    widget = widget->nextInFocusChain();
  } while (widget != &mails.Edit1);
  EXPECT_EQ(order, QStringList({"Edit1", "Edit2", "Edit3", "Edit4", "ComboBox1", "Edit5", "Edit6",
                                "CheckBox1", "CheckBox2", "Edit7", "Edit8", "StaticText1"}));
}

TEST(TMailsTest, SeparatorAndSplitMarkTakeOneTypedCharacterButHoldLongerValues) {
  TMails mails(true);
  mails.Ustawienia1Click();
  for (TypingLimitEdit* edit : {&mails.Edit7, &mails.Edit8}) {
    SCOPED_TRACE(edit->objectName().toStdString());
    // Typing two characters keeps only the first, because typing is limited to one character.
    QTest::keyClicks(edit, ";,");
    EXPECT_EQ(edit->text(), ";");

    // A value of two characters from the settings file stays whole; typing is
    // refused until it is back within one character, deleting is not.
    edit->setText("ab");
    EXPECT_EQ(edit->text(), "ab");
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(edit->text(), "ab");
    // Backspace is never refused. It takes ab down to a, but a already fills the one allowed
    // character, so x is refused again.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(edit->text(), "a");
    QTest::keyClick(edit, Qt::Key_Backspace);
    // Once the field is empty, the x of xy is taken and the y is refused.
    QTest::keyClicks(edit, "xy");
    EXPECT_EQ(edit->text(), "x");

    // A character outside the Basic Multilingual Plane (two UTF-16 units) is
    // one character, whether it comes as a key press or from an input method.
    edit->clear();
    const QString emoji = QString::fromUtf8("\U0001F600");
    for (const QString& text : {emoji, QString("x")}) {
      // Sends a key press with key 0 and the emoji as its text, then one with x. Only the emoji is
      // kept, so its two UTF-16 units counted as one character.
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
      QCoreApplication::sendEvent(edit, &press);
    }
    EXPECT_EQ(edit->text(), emoji);
    edit->clear();
    // The same check through an input-method commit: the emoji is accepted and the later commit of
    // y is refused.
    QInputMethodEvent typed;
    typed.setCommitString(emoji);
    QCoreApplication::sendEvent(edit, &typed);
    EXPECT_EQ(edit->text(), emoji);
    typed.setCommitString("y");
    QCoreApplication::sendEvent(edit, &typed);
    EXPECT_EQ(edit->text(), emoji);
  }
}

TEST(TMailsTest, TheSecurityComboSitsBesideThePortAndSwitches110And995) {
  TMails mails(true);
  EXPECT_EQ(mails.ComboBox1.geometry(), QRect(240, 80, 105, 21));
  EXPECT_EQ(mails.Label10.text(), QString::fromUtf8("Szyfrowanie :"));
  EXPECT_EQ(mails.Label10.geometry().top(), 84);
  EXPECT_EQ(mails.Label10.geometry().right(), QRect(160, 84, 76, 13).right());
  EXPECT_GT(mails.Label10.geometry().left(), mails.Edit4.geometry().right());
  ASSERT_EQ(mails.ComboBox1.count(), 3);
  EXPECT_EQ(mails.ComboBox1.itemText(0), "Brak");
  EXPECT_EQ(mails.ComboBox1.itemText(1), "STARTTLS");
  EXPECT_EQ(mails.ComboBox1.itemText(2), "SSL/TLS");
  // The default choice, Brak, reads back as security none.
  EXPECT_EQ(mails.ReadControls().security, "none");
  EXPECT_EQ(mails.IdPOP31.IPVersion(), TIdIPVersion::Id_IPAny);

  struct Step {
    const char* port_before;
    int choice;
    const char* port_after;
    const char* security;
  };
  // The steps must run in order, because the port change depends on the previous choice. Choosing
  // SSL/TLS turns 110 into 995. Leaving SSL/TLS turns 995 into 110 (second, fifth and eighth
  // steps). Going from Brak to STARTTLS keeps 995 (last step), and 2110 is never touched.
  const Step steps[] = {
      {"110", 2, "995", "tls"},      {"995", 0, "110", "none"},     {"110", 1, "110", "starttls"},
      {"110", 2, "995", "tls"},      {"995", 1, "110", "starttls"}, {"2110", 2, "2110", "tls"},
      {"995", 2, "995", "tls"},      {"995", 0, "110", "none"},     {"995", 1, "995", "starttls"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.port_before << " -> " << step.choice);
    mails.Edit4.setText(step.port_before);
    mails.ComboBox1.setCurrentIndex(step.choice);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the test
    // emits it itself to run the window's handler.
    emit mails.ComboBox1.activated(step.choice);
    EXPECT_EQ(mails.Edit4.text(), step.port_after);
    EXPECT_EQ(mails.ReadControls().security, step.security);
  }

  // A value the file held that the box does not know is shown as it stands
  // and read back unchanged; a known one in another case is the known one.
  SettingsValues values = mails.ReadControls();
  values.security = "ssl";
  mails.WriteControls(values);
  EXPECT_EQ(mails.ComboBox1.currentText(), "ssl");
  EXPECT_EQ(mails.ReadControls().security, "ssl");
  values.security = "TLS";
  mails.WriteControls(values);
  // Three entries after a known value is written, so showing the unknown ssl left no extra entry
  // in the box.
  EXPECT_EQ(mails.ComboBox1.count(), 3);
  EXPECT_EQ(mails.ComboBox1.currentText(), "SSL/TLS");
}

// Collects what the process writes to standard error while it lives.
class StderrCapture {
 public:
  // Keeps a duplicate of the current stderr in saved_, then points descriptor 2 at the file, which
  // is created or truncated with mode 0600.
  explicit StderrCapture(const std::filesystem::path& file)
      : file_(file), saved_(::dup(STDERR_FILENO)) {
    // O_CLOEXEC keeps this descriptor out of any child process. It is closed right after dup2,
    // since descriptor 2 now refers to the same file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { Stop(); }
  // Puts the saved stderr back once and returns everything written to the file. Later calls,
  // including the one in the destructor, only read the file again.
  std::string Stop() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      // Setting saved_ to -1 makes any later Stop skip dup2 and close, so the saved descriptor is
      // closed only once.
      saved_ = -1;
    }
    return test::ReadFile(file_);
  }

 private:
  std::filesystem::path file_;
  int saved_;
};

TEST(TMailsTest, ShowStatusShowsANewBalloonTheWholeLineAndLogsIt) {
  test::TempWorkDir dir;
  TMails mails(true);
  QStringList balloons;
  QObject::connect(&mails, &TMails::BalloonShown, [&](const QString& text) { balloons << text; });

  std::string long_text;
  // Each pass adds two letters, each taking two bytes in UTF-8, so the text is 300 letters and 600
  // bytes. The balloon limit below counts letters.
  for (int i = 0; i < 150; ++i) long_text += "łó";  // 300 letters
  // The capture starts before the first status, so all three log lines go to the file.
  StderrCapture capture(dir.path() / "stderr");
  mails.ShowStatus(long_text);
  mails.ShowStatus(kStatusNoJournalName);
  mails.ShowStatus(kStatusNoJournalName);
  const std::string logged = capture.Stop();

  ASSERT_EQ(balloons.size(), 3);  // the same text twice is two balloons
  // The balloon is cut to 255 UTF-16 units. Here that is 255 letters, since each of these letters
  // is one unit.
  EXPECT_EQ(balloons[0].size(), 255);
  EXPECT_EQ(balloons[0], QString::fromUtf8(long_text).left(255));
  EXPECT_EQ(balloons[2], QString::fromUtf8(kStatusNoJournalName));

  // Shown while the window is hidden, and there when it is opened.
  EXPECT_FALSE(mails.isVisible());
  EXPECT_EQ(mails.StaticText1.text(), QString::fromUtf8(kStatusNoJournalName));
  mails.ShowStatus(long_text);
  // Unlike the balloon, the status label holds all 300 letters.
  EXPECT_EQ(mails.StaticText1.text(), QString::fromUtf8(long_text));

  // Each log line must be a date and time stamp followed by the status text, one line per call,
  // including the repeated one.
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
  const std::string no_csv(kStatusNoJournalName);
  EXPECT_TRUE(std::regex_match(
      logged, std::regex(stamp + long_text + "\n" + stamp + no_csv + "\n" + stamp + no_csv + "\n")))
      << logged;
}

TEST(TMailsTest, UstawieniaShowsTheWindowAsItIsAndBringsItToTheFront) {
  TMails mails(true);
  mails.Edit1.setText("pop.example.org");
  mails.Ustawienia1.trigger();
  EXPECT_TRUE(mails.isVisible());
  // Showing the window through the action must also make it the active window.
  EXPECT_TRUE(QTest::qWaitForWindowActive(&mails));
  EXPECT_EQ(QApplication::activeWindow(), &mails);

  // Another window takes the focus, so the second trigger has to win it back.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  mails.Ustawienia1.trigger();  // already shown: only brought to the front
  EXPECT_TRUE(QTest::qWaitForWindowActive(&mails));
  EXPECT_EQ(mails.Edit1.text(), "pop.example.org");
}

TEST(TMailsTest, TheCloseButtonHidesAndNeverEnds) {
  TMails mails(true);
  mails.Ustawienia1Click();
  EventLog log(mails);
  const int result = RunEventLoop([&] {
    EXPECT_FALSE(mails.close());  // the close query declines
    EXPECT_FALSE(mails.isVisible());
    // Had the close ended the program, the loop would be gone before this.
    QTimer::singleShot(100, [] { QCoreApplication::exit(7); });
  });
  // Only the 100 ms timer's code 7 shows that the loop survived the close. An end of the program
  // would give 0, and the watchdog would give 99.
  EXPECT_EQ(result, 7);
  // The window receives the close event and then hides, and nothing more.
  EXPECT_EQ(log.events, (std::vector<QEvent::Type>{QEvent::Close, QEvent::Hide}));
}

TEST(TMailsTest, ZakonczEndsTheProgram) {
  TMails mails(true);
  EventLog log(mails);
  // Triggering Zakocz1 ends exec() with code 0.
  EXPECT_EQ(RunEventLoop([&] { mails.Zakocz1.trigger(); }), 0);
  EXPECT_EQ(log.Count(QEvent::Hide), 0);  // a hidden window is not hidden again
}

TEST(TMailsTest, ZakonczHidesAShownWindowBeforeTheEnd) {
  TMails mails(true);
  mails.Ustawienia1Click();
  EventLog log(mails);
  EXPECT_EQ(RunEventLoop([&] { mails.Zakocz1.trigger(); }), 0);
  // Hidden (so the save step runs) before the close that ends the program.
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.front(), QEvent::Hide);
  EXPECT_EQ(log.Count(QEvent::Hide), 1);
  EXPECT_EQ(log.Count(QEvent::Close), 1);
}

TEST(TMailsTest, AQuitFromTheDesktopIsNeverBlockedAndSavesAShownWindow) {
  TMails mails(true);
  mails.Ustawienia1Click();
  EventLog log(mails);
  // Qt asks shown windows to close before it quits; a declined close would
  // cancel the quit. The window is hidden (and so saved) before it is asked.
  EXPECT_EQ(RunEventLoop([] { QCoreApplication::quit(); }), 0);
  // Only a hide and no close event: the window was already hidden when Qt looked for shown windows
  // to close.
  EXPECT_EQ(log.events, std::vector<QEvent::Type>{QEvent::Hide});
}

TEST(TMailsTest, ATerminationSignalEndsTheProgramCleanly) {
  TMails mails(true);
  mails.Ustawienia1Click();
  EventLog log(mails);
  auto watcher = TerminationSignals::Install();
  ASSERT_NE(watcher, nullptr);
  EXPECT_EQ(TerminationSignals::Install(), nullptr);  // one watcher per process
  // Received is connected to the same slot as the quit action, so a signal ends the program the
  // same way Zakocz1 does.
  QObject::connect(watcher.get(), &TerminationSignals::Received, &mails, &TMails::Zakocz1Click);

  // The signal is raised inside the running loop. Code 0 and a single hide show it went through
  // the normal end.
  EXPECT_EQ(RunEventLoop([] { std::raise(SIGTERM); }), 0);
  EXPECT_EQ(log.Count(QEvent::Hide), 1);
  // A second signal would no longer wait for the event loop.
  struct sigaction now {};
  // Passing a null new action only reads the current handler.
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(TMailsTest, WithoutANotificationAreaAStandInWindowCarriesTheTray) {
  TMails mails(/*tray_available=*/false);
  TrayStandIn* stand_in = mails.StandIn();
  ASSERT_NE(stand_in, nullptr);
  EXPECT_EQ(VisibleTopLevels(), std::vector<QWidget*>{stand_in});
  EXPECT_EQ(stand_in->windowTitle(), "KalVint Mail");

  mails.ShowStatus(std::string(300, 'x'));
  EXPECT_EQ(stand_in->BalloonText(), QString(255, 'x'));

  QPushButton* settings = nullptr;
  QPushButton* quit = nullptr;
  // The buttons are found by their text.
  for (QPushButton* button : stand_in->findChildren<QPushButton*>()) {
    if (button->text() == "Ustawienia") settings = button;
    if (button->text() == QString::fromUtf8("Zakończ")) quit = button;
  }
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(quit, nullptr);
  settings->click();
  EXPECT_TRUE(mails.isVisible());
  EventLog log(mails);
  EXPECT_EQ(RunEventLoop([&] { quit->click(); }), 0);
  // As with the tray action, the window hides before the program ends.
  EXPECT_EQ(log.events.front(), QEvent::Hide);
}

TEST(TMailsTest, ClosingTheStandInWindowEndsTheProgram) {
  TMails mails(false);
  EXPECT_EQ(RunEventLoop([&] { mails.StandIn()->close(); }), 0);
}

TEST(TMailsTest, JournalLinesFollowWhatIsTypedIntoTheWindow) {
  // The C locale and UTC fix the date format and the clock for the stamp checked below.
  std::setlocale(LC_ALL, "C");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  test::TempWorkDir dir;
  TMails mails(true);
  mails.Edit6.setText("dziennik.csv");
  // Without a stamp, the line is written as given and ended with CRLF.
  EXPECT_TRUE(mails.AppendJournalLine("a;b"));
  mails.CheckBox1.setChecked(true);
  mails.Edit7.setText("|");
  // With CheckBox1 checked, the line is preceded by the date and time, and Edit7's separator joins
  // the fields, as in 01/02/03|04:05:06|c.
  EXPECT_TRUE(mails.AppendJournalLine("c"));
  EXPECT_TRUE(std::regex_match(test::ReadFile(dir.path() / "dziennik.csv"),
                               std::regex(R"(a;b\r\n\d\d/\d\d/\d\d\|\d\d:\d\d:\d\d\|c\r\n)")));

  // A folder that does not exist makes the append fail and shows the access error with the file
  // name quoted.
  mails.Edit6.setText("no-such-folder/dziennik.csv");
  EXPECT_FALSE(mails.AppendJournalLine("d"));
  EXPECT_EQ(mails.StaticText1.text().toStdString(),
            QuotedStatus(kStatusJournalAccessErrorPrefix, "no-such-folder/dziennik.csv"));
}

// The settings as the window loads, checks, saves and applies them, in a
// working directory and a configuration home of the test's own.
class TMailsSettingsTest : public ::testing::Test {
 protected:
  // The C locale applies to every fixture test, so number and date handling does not depend on the
  // machine.
  TMailsSettingsTest() { std::setlocale(LC_ALL, "C"); }

  // Builds a ten-line settings file with CRLF endings: server, account, password, port, interval,
  // journal name, the two check boxes, separator and split mark.
  static std::string Settings(const std::string& interval, const std::string& password = "tajne",
                              const std::string& port = "110") {
    return "pop.example.org\r\njan\r\n" + password + "\r\n" + port + "\r\n" + interval +
           "\r\ndziennik.csv\r\nTrue\r\nFalse\r\n;\r\n|\r\n";
  }
  // Splits on CRLF and keeps only lines that end with it, so any text after the last CRLF is
  // dropped and an empty input gives no lines.
  static std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // start moves past each two-byte CRLF, and the loop ends when no further CRLF is found.
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(bytes.substr(start, end - start));
    }
    return lines;
  }
  // The status for the given prefix with dziennik.csv quoted through QuotedStatus.
  static std::string Status(std::string_view prefix) {
    return QuotedStatus(prefix, "dziennik.csv");
  }

  // dir is declared before config, because config's value uses dir's path. Members are destroyed
  // in reverse order, so XDG_CONFIG_HOME is restored before the folder is removed.
  test::TempWorkDir dir;
  test::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
  // The settings file sits in dir, which is the working directory while the test runs.
  std::filesystem::path settings = dir.path() / "KalVintMail.cnf";
};

TEST_F(TMailsSettingsTest, WithoutASettingsFileTheDefaultsStayAndNothingPolls) {
  TMails mails(true);
  EXPECT_EQ(mails.Edit4.text(), "110");
  EXPECT_EQ(mails.Edit5.text(), "60");
  EXPECT_EQ(mails.StaticText1.text().toStdString(), kStatusNoJournalName);
  EXPECT_FALSE(mails.Timer1.isActive());
  EXPECT_FALSE(std::filesystem::exists(settings));  // loading writes nothing

  EXPECT_TRUE(mails.IdPOP31.AutoLogin());
  EXPECT_EQ(mails.IdPOP31.ReadTimeout(), kPOP3ReadTimeoutMs);
  // Also pins the constant itself: a read timeout of 60000 ms.
  EXPECT_EQ(kPOP3ReadTimeoutMs, 60000);
}

TEST_F(TMailsSettingsTest, AValidSettingsFileArmsTheTimerAndConfiguresTheClient) {
  test::WriteFile(settings, Settings("60", "tajne", "70000"));
  TMails mails(true);
  EXPECT_EQ(mails.StaticText1.text().toStdString(), Status(kStatusJournalCreatedPrefix));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "dziennik.csv"));
  EXPECT_TRUE(mails.Timer1.isActive());
  // An interval of 60 seconds becomes 60000 ms.
  EXPECT_EQ(mails.Timer1.interval(), 60000);
  EXPECT_EQ(mails.IdPOP31.Host(), "pop.example.org");
  EXPECT_EQ(mails.IdPOP31.Username(), "jan");
  EXPECT_EQ(mails.IdPOP31.Password(), "tajne");
  // Port 70000 in the file gives 4464, which is 70000 - 65536, so the port is expected to wrap to
  // 16 bits.
  EXPECT_EQ(mails.IdPOP31.Port(), 4464);
  EXPECT_EQ(mails.IdPOP31.AuthType(), TIdPOP3AuthenticationType::patUserPass);
  EXPECT_TRUE(mails.CheckBox1.isChecked());
  EXPECT_FALSE(mails.CheckBox2.isChecked());
  EXPECT_EQ(mails.Edit7.text(), ";");

  TMails again(true);  // the journal is there now
  EXPECT_EQ(again.StaticText1.text().toStdString(), Status(kStatusJournalOpenedPrefix));
}

TEST_F(TMailsSettingsTest, TheTimerRunsOnlyAtAnIntervalItCanFireAt) {
  struct Row {
    const char* interval;
    bool active;
    std::uint32_t milliseconds;
  };
  // -1 gives 4294966296, which is -1000 taken as 32 bits. 2147484 s gives 2147484000 ms, just over
  // the 2147483647 that a QTimer interval can hold. Neither value arms the timer. abc falls back
  // to 60 s, and 0 never arms.
  const Row rows[] = {
      {"0", false, 0},           {"abc", true, 60000},           {"1", true, 1000},
      {"-1", false, 4294966296}, {"2147484", false, 2147484000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.interval);
    test::WriteFile(settings, Settings(row.interval));
    TMails mails(true);
    EXPECT_EQ(mails.StaticText1.text().toStdString(), Status(kStatusJournalCreatedPrefix));
    // The journal is removed so the next row's window creates it again and shows the same status.
    std::filesystem::remove(dir.path() / "dziennik.csv");
    // Poll stays enabled even where no timer runs, because the apply step itself succeeded.
    EXPECT_TRUE(mails.PollEnabled());  // the apply step went through
    EXPECT_EQ(mails.PollInterval(), row.milliseconds);
    EXPECT_EQ(mails.Timer1.isActive(), row.active);
    if (row.active) {
      EXPECT_EQ(mails.Timer1.interval(), static_cast<int>(row.milliseconds));
    }
  }

  // An interval of 0 never fires, however long the program runs.
  test::WriteFile(settings, Settings("0"));
  TMails mails(true);
  int ticks = 0;
  QObject::connect(&mails.Timer1, &QTimer::timeout, [&] { ++ticks; });
  // Waits 50 ms while handling events; any firing of a timer with interval 0 would show up in
  // ticks.
  QTest::qWait(50);
  EXPECT_EQ(ticks, 0);
}

TEST_F(TMailsSettingsTest, HidingSavesWhatIsTypedAndAppliesIt) {
  test::WriteFile(settings, Settings("60"));
  TMails mails(true);
  ASSERT_TRUE(mails.Timer1.isActive());
  mails.Ustawienia1Click();
  mails.Edit5.setText("abc");
  mails.Edit8.setText("ab");
  QStringList balloons;
  QObject::connect(&mails, &TMails::BalloonShown, [&](const QString& text) { balloons << text; });
  mails.hide();

  const std::vector<std::string> lines = Lines(test::ReadFile(settings));
  ASSERT_EQ(lines.size(), 11u);
  // The interval stays abc in the file and in the field, while the timer runs at the fallback of
  // 60000 ms.
  EXPECT_EQ(lines[4], "abc");  // saved back as typed
  // The split mark keeps both characters when saved; the one-character limit applies only to
  // typing.
  EXPECT_EQ(lines[9], "ab");
  EXPECT_EQ(mails.Edit5.text(), "abc");
  EXPECT_TRUE(mails.Timer1.isActive());
  EXPECT_EQ(mails.Timer1.interval(), 60000);
  EXPECT_EQ(balloons, QStringList{QString::fromStdString(Status(kStatusJournalOpenedPrefix))});

  // A failed check: the journal status first, then the check, and no timer.
  mails.Ustawienia1Click();
  // An empty server makes the check fail after the journal status, and the timer stops.
  mails.Edit1.clear();
  balloons.clear();
  mails.hide();
  EXPECT_EQ(balloons, (QStringList{QString::fromStdString(Status(kStatusJournalOpenedPrefix)),
                                   QString::fromUtf8(kStatusNoServer)}));
  EXPECT_FALSE(mails.Timer1.isActive());
}

TEST_F(TMailsSettingsTest, AReadablePasswordLoadsAndIsStoredProtectedAfterTheNextSave) {
  test::WriteFile(settings, Settings("60", "tajne hasło"));
  // The capture starts before construction, so the log written while loading is checked too.
  StderrCapture capture(dir.path() / "stderr");
  {
    TMails mails(true);
    EXPECT_EQ(mails.Edit3.text(), QString::fromUtf8("tajne hasło"));
    EXPECT_EQ(mails.IdPOP31.Password(), "tajne hasło");
    mails.Ustawienia1Click();
    mails.hide();
    EXPECT_EQ(mails.IdPOP31.Password(), "tajne hasło");
  }
  const std::string logged = capture.Stop();
  const std::string saved = test::ReadFile(settings);
  const std::vector<std::string> lines = Lines(saved);
  ASSERT_EQ(lines.size(), 11u);
  // The password line (index 2) must now be base64 text.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("[A-Za-z0-9+/]+={0,2}"))) << lines[2];
  // Neither the saved file nor the log may contain the password.
  EXPECT_EQ(saved.find("tajne"), std::string::npos);
  EXPECT_EQ(logged.find("tajne"), std::string::npos) << logged;
  // The log did get written, so the failed searches above do not come from an empty capture.
  EXPECT_NE(logged.find("Poll timer armed"), std::string::npos) << logged;

  TMails again(true);
  // A new window turns the protected line back into the plain password.
  EXPECT_EQ(again.Edit3.text(), QString::fromUtf8("tajne hasło"));
}

TEST_F(TMailsSettingsTest, APasswordProtectedUnderAnotherKeyIsTakenAsItStands) {
  test::WriteFile(settings, Settings("60"));
  {
    TMails mails(true);
    mails.Ustawienia1Click();
    mails.hide();
  }
  const std::string line = Lines(test::ReadFile(settings)).at(2);
  ASSERT_NE(line, "tajne");

  {
    // Another user: another configuration home, another key.
    test::ScopedEnv other("XDG_CONFIG_HOME", (dir.path() / "other-user").c_str());
    TMails mails(true);
    // Under another configuration home the line cannot be turned back, so it is used unchanged as
    // the password.
    EXPECT_EQ(mails.Edit3.text().toStdString(), line);
    EXPECT_EQ(mails.IdPOP31.Password(), line);
    // Saved there, the line is kept as it stands, not protected a second time.
    mails.Ustawienia1Click();
    mails.hide();
    EXPECT_EQ(Lines(test::ReadFile(settings)).at(2), line);
  }
  // So the user the key belongs to still has the password.
  TMails mails(true);
  // Back under the first home the line still gives tajne, so the second save did not spoil it.
  EXPECT_EQ(mails.Edit3.text().toStdString(), "tajne");
}

TEST_F(TMailsSettingsTest, AReadOnlySettingsFileIsLeftAndTheWindowFallsBack) {
  test::WriteFile(settings, Settings("60"));
  TMails mails(true);
  const std::string old = test::ReadFile(settings);
  ::chmod(settings.c_str(), 0444);
  mails.Ustawienia1Click();
  mails.Edit1.setText("new.example.org");
  QStringList balloons;
  QObject::connect(&mails, &TMails::BalloonShown, [&](const QString& text) { balloons << text; });
  {
    // Without this, a test running as root could still write the 0444 file.
    const test::FileModesBindRoot modes;
    mails.hide();
  }
  EXPECT_EQ(test::ReadFile(settings), old);
  // The window falls back to the saved server and drops the unsaved one.
  EXPECT_EQ(mails.Edit1.text(), "pop.example.org");
  // First the not-saved status naming the file, then the journal status from applying the settings
  // that were saved.
  EXPECT_EQ(balloons, (QStringList{QString::fromStdString(QuotedStatus(
                                       kStatusSettingsNotSavedPrefix, "KalVintMail.cnf")),
                                   QString::fromStdString(Status(kStatusJournalOpenedPrefix))}));
  // The timer keeps running on the saved settings.
  EXPECT_TRUE(mails.Timer1.isActive());
}

TEST_F(TMailsSettingsTest, AnUnknownConnectionSecurityIsRefusedWithItsOwnStatus) {
  // The eleventh line, ssl, is a security value the window does not know.
  test::WriteFile(settings, Settings("60") + "ssl\r\n");
  TMails mails(true);
  EXPECT_EQ(mails.StaticText1.text(), QString::fromUtf8(kStatusUnknownSecurity));
  EXPECT_FALSE(mails.Timer1.isActive());
  mails.Ustawienia1Click();
  mails.ComboBox1.setCurrentIndex(1);
  emit mails.ComboBox1.activated(1);
  mails.hide();
  // Index 10, the eleventh line, holds the security choice.
  EXPECT_EQ(Lines(test::ReadFile(settings)).at(10), "starttls");
  EXPECT_TRUE(mails.Timer1.isActive());
  // STARTTLS sets the client to require TLS.
  EXPECT_EQ(mails.IdPOP31.UseTLS(), TIdUseTLS::utUseRequireTLS);
}

TEST_F(TMailsSettingsTest, ZakonczWhileShownSavesTheWindow) {
  TMails mails(true);
  mails.Ustawienia1Click();
  mails.Edit1.setText("pop.example.org");
  EXPECT_EQ(RunEventLoop([&] { mails.Zakocz1.trigger(); }), 0);
  // There was no settings file before, so the quit creates one holding the server that was typed.
  EXPECT_EQ(Lines(test::ReadFile(settings)).at(0), "pop.example.org");
}

}  // namespace
}  // namespace kvmail

namespace kvmail {
namespace {

// The poll reads the split settings from the window at the moment it needs
// them; the server is configured by the apply step, so a new one counts only
// once the window is hidden.
TEST_F(TMailsSettingsTest, TheSplitMarkAppliesAtOnceAndTheServerAfterHiding) {
  testing::ScriptedServer server;
  // Scripts one whole session: CAPA is refused, login by USER and PASS, one message with the given
  // subject, then delete and quit.
  const auto poll = [&server](const std::string& subject) {
    server.Send("+OK ready")
        .Expect("CAPA")
        .Send("-ERR")
        .Expect("USER jan")
        .Send("+OK")
        .Expect("PASS tajne")
        .Send("+OK")
        .Expect("STAT")
        .Send("+OK 1 40")
        .Expect("LIST 1")
        .Send("+OK 1 40")
        .Expect("RETR 1")
        .SendRaw("+OK\r\nSubject: " + subject + "\r\n\r\nbody\r\n.\r\n")
        .Expect("DELE 1")
        .Send("+OK")
        .Expect("QUIT")
        .Send("+OK");
  };
  // Two identical sessions are scripted, one before and one after Accept, for the two polls below.
  poll("a|b;c");
  server.Accept();
  poll("a|b;c");
  server.ExpectClosed();
  server.Start();
  // An interval of 3600 s keeps the timer from firing during the test, so polls happen only
  // through the direct Timer1Timer calls. CheckBox1 False means no stamp, and CheckBox2 True
  // splits lines on the split mark |.
  test::WriteFile(settings, "127.0.0.1\r\njan\r\ntajne\r\n" + std::to_string(server.Port()) +
                                "\r\n3600\r\ndziennik.csv\r\nFalse\r\nTrue\r\n;\r\n|\r\n");
  TMails mails(true);
  // The first poll splits a|b;c on | into a and b;c.
  mails.Timer1Timer();
  mails.Ustawienia1Click();
  // The new split mark works without hiding: the second poll splits on ; into a|b and c.
  mails.Edit8.setText(";");
  // A new port is typed but not yet applied, so the second poll still reaches the scripted server.
  mails.Edit4.setText(std::to_string(testing::UnusedLoopbackPort()).c_str());
  mails.Timer1Timer();
  server.Finish();
  EXPECT_EQ(test::ReadFile(dir.path() / "dziennik.csv"), "a\r\nb;c\r\na|b\r\nc\r\n");

  mails.hide();  // saved and applied: the next poll goes to the new port
  mails.Timer1Timer();
  // The poll to an unused loopback port fails and shows the poll-failure status.
  EXPECT_EQ(mails.StaticText1.text().toStdString(), kStatusPollFailed);
  EXPECT_TRUE(mails.Timer1.isActive()) << "on again after a failed poll";
}

}  // namespace
}  // namespace kvmail
