// What the program shows when the desktop has no notification area: a small
// ordinary window that stands in for the tray icon. It carries the icon and
// the tool tip as its title, shows the last balloon text, and offers the tray
// menu's two commands as buttons. Closing it ends the program, as closing the
// only window of any program does.
#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

class QAction;

namespace kvmail {

class TrayStandIn : public QWidget {
  Q_OBJECT

 public:
  // The buttons trigger the given menu actions, which must outlive this window.
  TrayStandIn(QAction& settings, QAction& quit);

  // Shows a balloon text in place of the tray's balloon.
  void ShowBalloon(const QString& text);
  QString BalloonText() const { return balloon_.text(); }

 signals:
  // The user closed this window.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel balloon_;
  QPushButton settings_;
  QPushButton quit_;
  // Declared after the widgets they arrange, so they go first.
  QVBoxLayout layout_;
  QHBoxLayout buttons_;
};

}  // namespace kvmail
