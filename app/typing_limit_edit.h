// An edit box that limits what can be typed into it, but not what the program
// puts into it: a longer value set with setText is held whole, typing into it
// is refused until it is back within the limit, and deleting always works.
#pragma once

#include <QLineEdit>

namespace kvmail {

class TypingLimitEdit : public QLineEdit {
  Q_OBJECT

 public:
  TypingLimitEdit(int typing_limit, QWidget* parent);

  // Holds text whole. Hides QLineEdit::setText, which would cut it to the
  // typing limit; call it through this class.
  void setText(const QString& text);

  int TypingLimit() const { return typing_limit_; }

 private:
  // QLineEdit refuses input beyond maxLength; keeping maxLength at the text's
  // own length while that is above the limit refuses typing but keeps the text.
  void FitMaxLength(const QString& text);

  int typing_limit_;
};

}  // namespace kvmail
