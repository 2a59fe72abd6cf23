#include "app/typing_limit_edit.h"

#include <algorithm>

namespace kvmail {

TypingLimitEdit::TypingLimitEdit(int typing_limit, QWidget* parent)
    : QLineEdit(parent), typing_limit_(typing_limit) {
  setMaxLength(typing_limit_);
  connect(this, &QLineEdit::textChanged, this, &TypingLimitEdit::FitMaxLength);
}

void TypingLimitEdit::setText(const QString& text) {
  // Raise first; textChanged lowers it again to what the new text needs.
  if (text.size() > maxLength()) setMaxLength(static_cast<int>(text.size()));
  QLineEdit::setText(text);
}

void TypingLimitEdit::FitMaxLength(const QString& text) {
  // Only ever shrinks towards the limit: setMaxLength never cuts the text here.
  setMaxLength(std::max(typing_limit_, static_cast<int>(text.size())));
}

}  // namespace kvmail
