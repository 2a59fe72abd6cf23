// An edit box that limits what can be typed into it, but not what the program
// puts into it: a longer value set with setText is held whole, typing into it
// is refused until it is back within the limit, and deleting always works.
// The limit counts characters (Unicode code points), so an emoji, two UTF-16
// units, is one character and is never cut in half.
#pragma once

#include <QLineEdit>
#include <QValidator>

namespace kvmail {

class TypingLimitEdit : public QLineEdit {
  Q_OBJECT

 public:
  TypingLimitEdit(int typing_limit, QWidget* parent);

  // Holds text whole. Hides QLineEdit::setText; call it through this class.
  void setText(const QString& text);

  int TypingLimit() const { return typing_limit_; }

 private:
  // Refuses an edit whose result holds more characters than allowed_.
  class Limit : public QValidator {
   public:
    explicit Limit(const TypingLimitEdit& edit) : QValidator(nullptr), edit_(edit) {}
    State validate(QString& input, int& position) const override;

   private:
    const TypingLimitEdit& edit_;
  };

  // allowed_ only ever shrinks towards the limit as the text does.
  void FitAllowed(const QString& text);

  int typing_limit_;
  int allowed_;
  Limit limit_;
};

}  // namespace kvmail
