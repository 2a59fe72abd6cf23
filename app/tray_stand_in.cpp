#include "app/tray_stand_in.h"

#include <QAction>
#include <QCloseEvent>

#include "app/tray_icon_image.h"

namespace kvmail {

TrayStandIn::TrayStandIn(QAction& settings, QAction& quit)
    : balloon_(this), settings_(settings.text(), this), quit_(quit.text(), this), layout_(this) {
  setObjectName("TrayStandIn");
  setWindowTitle("KalVint Mail");
  setWindowIcon(KalVintMailIcon());

  balloon_.setTextFormat(Qt::PlainText);  // a file name is never markup
  balloon_.setWordWrap(true);
  balloon_.setTextInteractionFlags(Qt::TextSelectableByMouse);
  balloon_.setMinimumWidth(280);
  balloon_.setAlignment(Qt::AlignLeft | Qt::AlignTop);

  buttons_.addStretch();
  buttons_.addWidget(&settings_);
  buttons_.addWidget(&quit_);
  layout_.addWidget(&balloon_, 1);
  layout_.addLayout(&buttons_);

  connect(&settings_, &QPushButton::clicked, &settings, &QAction::trigger);
  connect(&quit_, &QPushButton::clicked, &quit, &QAction::trigger);
}

void TrayStandIn::ShowBalloon(const QString& text) { balloon_.setText(text); }

void TrayStandIn::closeEvent(QCloseEvent* event) {
  // Accepting lets the window close as usual, and Closed tells whoever is connected that the user
  // closed it.
  event->accept();
  emit Closed();
}

}  // namespace kvmail
