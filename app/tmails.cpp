#include "app/tmails.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QHideEvent>
#include <QPalette>

#include <algorithm>

#include "app/tray_icon_image.h"

namespace kvmail {
namespace {

// Tahoma where the system has it; otherwise a sans serif of similar width.
QFont Tahoma8() {
  QFont font;
  font.setFamilies({"Tahoma", "DejaVu Sans Condensed", "Liberation Sans Narrow", "Arimo"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

void Place(QWidget& widget, const char* name, int left, int top, int width, int height) {
  widget.setObjectName(name);
  widget.setGeometry(left, top, width, height);
  widget.setFixedSize(width, height);
}

// The sizes are made for Tahoma. Where the system lacks it and the caption
// needs more room, a label grows to the left (its right edge stays next to
// its edit box) and a check box to the right, rather than cut the caption.
constexpr int kWindowWidth = 353;
constexpr int kMargin = 8;

// `room` is how far the label may grow to the left: to the window's edge, or
// to the control before it in its row.
void PlaceLabel(QLabel& label, const char* name, int left, int top, int width,
                const char* caption, int room = -1) {
  label.setText(QString::fromUtf8(caption));
  label.setAlignment(Qt::AlignRight | Qt::AlignTop);
  const int grow = std::clamp(label.sizeHint().width() - width, 0, room < 0 ? left : room);
  Place(label, name, left - grow, top, width + grow, 13);
}

void PlaceEdit(QLineEdit& edit, const char* name, int left, int top, int width, const char* text) {
  Place(edit, name, left, top, width, 21);
  edit.setText(QString::fromUtf8(text));
  QPalette palette = edit.palette();
  palette.setColor(QPalette::Text, Qt::blue);
  edit.setPalette(palette);
  edit.setFont(Tahoma8());
}

void PlaceCheckBox(QCheckBox& box, const char* name, int left, int top, int width,
                   const char* caption) {
  box.setText(QString::fromUtf8(caption));
  box.setChecked(false);
  const int room = kWindowWidth - kMargin - left;
  Place(box, name, left, top, std::clamp(box.sizeHint().width(), width, room), 17);
}

}  // namespace

TMails::TMails(bool tray_available)
    : QWidget(nullptr,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Label1(this),
      Label2(this),
      Label3(this),
      Label4(this),
      Label5(this),
      Label6(this),
      Label7(this),
      Label8(this),
      Label9(this),
      Edit1(this),
      Edit2(this),
      Edit3(this),
      Edit4(this),
      Edit5(this),
      Edit6(this),
      StaticText1(this),
      CheckBox1(this),
      Edit7(1, this),
      CheckBox2(this),
      Edit8(1, this),
      Label10(this),
      ComboBox1(this),
      Ustawienia1(this),
      N1(this),
      Zakocz1(this),
      PopupMenu1(this),
      TrayIcon1(this),
      Timer1(this),
      journal_(*this, *this, clock_),
      settings_file_(protection_),
      settings_steps_(*this, settings_file_, IdPOP31, *this),
      poll_state_(std::string(kPollStateFileName), [this](std::string_view text) { WriteDetail(text); }),
      poll_(IdPOP31, IdMessage1, *this, journal_, *this, poll_state_) {
  BuildControls();
  IdPOP31.SetAutoLogin(true);
  IdPOP31.SetReadTimeout(kPOP3ReadTimeoutMs);
  // Many providers publish IPv6 addresses first; the component's own
  // default stays IPv4.
  IdPOP31.SetIPVersion(TIdIPVersion::Id_IPAny);
  // As the window declares it; every retrieval sets the encodings anew.
  IdMessage1.SetAttachmentEncoding("UUE");
  poll_state_.Load();

  if (tray_available) {
    TrayIcon1.show();
  } else {
    stand_in_ = std::make_unique<TrayStandIn>(Ustawienia1, Zakocz1);
    connect(stand_in_.get(), &TrayStandIn::Closed, this, [this] {
      if (!ForceClose) Zakocz1Click();
    });
    stand_in_->show();
  }

  // Logging off reaches the program as a quit request of the session manager;
  // its earlier request to commit data needs no answer, since a window still
  // shown is put away, and so saved, when the quit comes. Qt asks every shown
  // window to close before it quits, and a declined close would cancel the
  // quit and hold up the logoff: the close query must know the end is coming.
  if (auto* app = QCoreApplication::instance()) {
    app->installEventFilter(this);
    connect(app, &QCoreApplication::aboutToQuit, this, &TMails::PrepareToEnd);
  }

  FormCreate();
}

TMails::~TMails() = default;

void TMails::BuildControls() {
  setObjectName("Mails");
  setWindowTitle("Kalvint Mail ( ustawienia )");
  setWindowIcon(KalVintMailIcon());
  setFixedSize(kWindowWidth, 275);
  setFont(Tahoma8());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  PlaceLabel(Label1, "Label1", 8, 12, 73, "Serwer POP3 :");
  PlaceLabel(Label2, "Label2", 8, 36, 73, "Konto :");
  PlaceLabel(Label3, "Label3", 8, 60, 73, "Hasło :");
  PlaceLabel(Label4, "Label4", 8, 84, 73, "Port :");
  PlaceLabel(Label5, "Label5", 8, 108, 73, "Interwał (s) :");
  PlaceLabel(Label6, "Label6", 8, 140, 73, "Plik CSV :");
  PlaceLabel(Label7, "Label7", 0, 252, 81, "Ostatni status :");
  PlaceLabel(Label8, "Label8", 8, 204, 73, "Separator :");
  PlaceLabel(Label9, "Label9", 8, 228, 73, "Znak podziału :");

  PlaceEdit(Edit1, "Edit1", 88, 8, 257, "");
  PlaceEdit(Edit2, "Edit2", 88, 32, 257, "");
  PlaceEdit(Edit3, "Edit3", 88, 56, 129, "");
  PlaceEdit(Edit4, "Edit4", 88, 80, 65, "110");
  PlaceEdit(Edit5, "Edit5", 88, 104, 65, "60");
  PlaceEdit(Edit6, "Edit6", 88, 136, 257, "");
  PlaceEdit(Edit7, "Edit7", 88, 200, 17, "");
  PlaceEdit(Edit8, "Edit8", 88, 224, 17, "");
  Edit3.setEchoMode(QLineEdit::Password);
  Edit3.setStyleSheet("lineedit-password-character: 42");  // "*"

  Place(StaticText1, "StaticText1", 88, 252, 257, 17);
  StaticText1.setFrameStyle(QFrame::Panel | QFrame::Sunken);
  StaticText1.setTextFormat(Qt::PlainText);  // a file name is never markup
  StaticText1.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  StaticText1.setFocusPolicy(Qt::TabFocus);

  // Edit4 ends at 153; the label may grow up to 4 pixels from it.
  PlaceLabel(Label10, "Label10", 160, 84, 76, "Szyfrowanie :", 3);
  Place(ComboBox1, "ComboBox1", 240, 80, 105, 21);
  ComboBox1.setFont(Tahoma8());
  ComboBox1.addItem("Brak", QString::fromUtf8(kSecurityNone));
  ComboBox1.addItem("STARTTLS", QString::fromUtf8(kSecuritySTARTTLS));
  ComboBox1.addItem("SSL/TLS", QString::fromUtf8(kSecurityTLS));
  ComboBox1.setCurrentIndex(0);
  shown_security_ = QString::fromUtf8(kSecurityNone);
  connect(&ComboBox1, &QComboBox::activated, this, &TMails::ComboBox1Activated);

  PlaceCheckBox(CheckBox1, "CheckBox1", 96, 160, 121, "Dodaj datę i godzinę");
  PlaceCheckBox(CheckBox2, "CheckBox2", 96, 176, 161, "Dziel wiersz na kolejne wpisy");

  QWidget* const tab_order[] = {&Edit1,  &Edit2,     &Edit3,     &Edit4, &ComboBox1,
                                &Edit5,  &Edit6,     &CheckBox1, &CheckBox2, &Edit7,
                                &Edit8,  &StaticText1};
  for (std::size_t i = 1; i < std::size(tab_order); ++i) {
    setTabOrder(tab_order[i - 1], tab_order[i]);
  }

  Ustawienia1.setObjectName("Ustawienia1");
  Ustawienia1.setText("Ustawienia");
  N1.setObjectName("N1");
  N1.setSeparator(true);
  Zakocz1.setObjectName("Zakocz1");
  Zakocz1.setText("Zakończ");
  PopupMenu1.setObjectName("PopupMenu1");
  PopupMenu1.addAction(&Ustawienia1);
  PopupMenu1.addAction(&N1);
  PopupMenu1.addAction(&Zakocz1);
  connect(&Ustawienia1, &QAction::triggered, this, &TMails::Ustawienia1Click);
  connect(&Zakocz1, &QAction::triggered, this, &TMails::Zakocz1Click);

  // A left click or double click on the icon does nothing: only the menu acts.
  TrayIcon1.setObjectName("TrayIcon1");
  TrayIcon1.setIcon(KalVintMailIcon());
  TrayIcon1.setToolTip("KalVint Mail");
  TrayIcon1.setContextMenu(&PopupMenu1);

  Timer1.setObjectName("Timer1");
  Timer1.stop();
  connect(&Timer1, &QTimer::timeout, this, &TMails::Timer1Timer);
}

void TMails::ShowStatus(std::string_view text) {
  const QString balloon = QString::fromUtf8(BalloonText(text));
  if (stand_in_) {
    stand_in_->ShowBalloon(balloon);
  } else {
    TrayIcon1.showMessage(QString(), balloon, QSystemTrayIcon::NoIcon, kBalloonMilliseconds);
  }
  emit BalloonShown(balloon);

  const QString whole = QString::fromUtf8(text);
  StaticText1.setText(whole);
  StaticText1.setToolTip(whole);  // the line is narrow; the tip shows all of it
  WriteStatusLog(clock_.Now(), text);
}

bool TMails::StampDateTime() const { return CheckBox1.isChecked(); }

std::string TMails::Separator() const { return Edit7.text().toStdString(); }

std::string TMails::JournalFileName() const { return Edit6.text().toStdString(); }

std::string TMails::Account() const { return Edit2.text().toStdString(); }
bool TMails::SplitSubjects() const { return CheckBox2.isChecked(); }
std::string TMails::SplitMark() const { return Edit8.text().toStdString(); }

SettingsValues TMails::ReadControls() const {
  SettingsValues values;
  values.server = Edit1.text().toStdString();
  values.account = Edit2.text().toStdString();
  values.password = Edit3.text().toStdString();
  values.port = Edit4.text().toStdString();
  values.interval = Edit5.text().toStdString();
  values.journal_file = Edit6.text().toStdString();
  values.stamp_date_time = CheckBox1.isChecked();
  values.split = CheckBox2.isChecked();
  values.separator = Edit7.text().toStdString();
  values.split_mark = Edit8.text().toStdString();
  values.security = ComboBox1.currentData().toString().toStdString();
  return values;
}

void TMails::WriteControls(const SettingsValues& values) {
  Edit1.setText(QString::fromStdString(values.server));
  Edit2.setText(QString::fromStdString(values.account));
  Edit3.setText(QString::fromStdString(values.password));
  Edit4.setText(QString::fromStdString(values.port));
  Edit5.setText(QString::fromStdString(values.interval));
  Edit6.setText(QString::fromStdString(values.journal_file));
  CheckBox1.setChecked(values.stamp_date_time);
  CheckBox2.setChecked(values.split);
  Edit7.setText(QString::fromStdString(values.separator));
  Edit8.setText(QString::fromStdString(values.split_mark));

  const QString security = QString::fromStdString(values.security);
  while (ComboBox1.count() > 3) ComboBox1.removeItem(3);
  int index = -1;
  for (int i = 0; i < ComboBox1.count(); ++i) {
    if (ComboBox1.itemData(i).toString().compare(security, Qt::CaseInsensitive) == 0) index = i;
  }
  if (index < 0) {
    // Kept as it stands, so the apply step sees and refuses it, and a save
    // writes it back unchanged, as an unconvertible port is.
    ComboBox1.addItem(security, security);
    index = ComboBox1.count() - 1;
  }
  ComboBox1.setCurrentIndex(index);
  shown_security_ = ComboBox1.currentData().toString();
}

void TMails::ComboBox1Activated(int index) {
  const QString chosen = ComboBox1.itemData(index).toString();
  const QString tls = QString::fromUtf8(kSecurityTLS);
  if (chosen == tls && shown_security_ != tls && Edit4.text() == "110") {
    Edit4.setText("995");
  } else if (chosen != tls && shown_security_ == tls && Edit4.text() == "995") {
    Edit4.setText("110");
  }
  shown_security_ = chosen;
}

// Like a window-system timer, setting the value it already has changes
// nothing, and a new interval or a new start restarts the count.
void TMails::SetPollInterval(std::uint32_t milliseconds) {
  if (milliseconds == poll_interval_ms_) return;
  poll_interval_ms_ = milliseconds;
  UpdatePollTimer();
}

void TMails::SetPollEnabled(bool enabled) {
  if (enabled == poll_enabled_) return;
  poll_enabled_ = enabled;
  UpdatePollTimer();
}

void TMails::UpdatePollTimer() {
  // A QTimer of 0 ms would fire at every turn of the event loop, and one
  // beyond its signed 32-bit count cannot be set: such an interval stays
  // armed but never fires, as a stopped-at-zero window-system timer does.
  if (poll_enabled_ && PollTimerFires(poll_interval_ms_)) {
    Timer1.start(static_cast<int>(poll_interval_ms_));
  } else {
    Timer1.stop();
    if (poll_interval_ms_ <= kMaxPollIntervalMs) {
      Timer1.setInterval(static_cast<int>(poll_interval_ms_));
    }
  }
}

void TMails::Ustawienia1Click() {
  show();
  raise();
  activateWindow();
}

void TMails::Zakocz1Click() {
  ForceClose = true;
  if (isVisible()) hide();
  close();
}

void TMails::Timer1Timer() {
  SetPollEnabled(false);
  poll_.Run();
  SetPollEnabled(true);
}

bool TMails::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) PrepareToEnd();
  return QWidget::eventFilter(watched, event);
}

void TMails::closeEvent(QCloseEvent* event) {
  bool can_close = true;
  FormCloseQuery(this, can_close);
  if (!can_close) {
    event->ignore();
    return;
  }
  event->accept();
  // This is the main window: a close it allows ends the program.
  QCoreApplication::quit();
}

void TMails::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Spontaneous hides (the desktop switched, the window minimised) are not the
  // window being put away; only those count as the save step.
  if (!event->spontaneous()) FormHide();
}

void TMails::FormCreate() { settings_steps_.Apply(); }

void TMails::FormHide() { settings_steps_.Save(); }

void TMails::FormCloseQuery(QObject* /*sender*/, bool& CanClose) {
  CanClose = ForceClose;
  if (!ForceClose) hide();
}

void TMails::PrepareToEnd() {
  ForceClose = true;
  if (isVisible()) hide();
}

}  // namespace kvmail
