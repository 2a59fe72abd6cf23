#include "app/typing_limit_edit.h"

#include <algorithm>

namespace kvmail {
namespace {

int Characters(const QString& text) { return static_cast<int>(text.toUcs4().size()); }

}  // namespace

// QLineEdit's own maxLength counts UTF-16 units and would cut a character
// outside the Basic Multilingual Plane to half a surrogate pair; a validator
// sees the whole text an edit would leave, so it can count characters.
QValidator::State TypingLimitEdit::Limit::validate(QString& input, int& /*position*/) const {
  return Characters(input) <= edit_.allowed_ ? Acceptable : Invalid;
}

TypingLimitEdit::TypingLimitEdit(int typing_limit, QWidget* parent)
    : QLineEdit(parent), typing_limit_(typing_limit), allowed_(typing_limit), limit_(*this) {
  setValidator(&limit_);
  connect(this, &QLineEdit::textChanged, this, &TypingLimitEdit::FitAllowed);
}

void TypingLimitEdit::setText(const QString& text) {
  // Raised first; textChanged brings it back to what the new text needs.
  allowed_ = std::max(allowed_, Characters(text));
  QLineEdit::setText(text);
}

void TypingLimitEdit::FitAllowed(const QString& text) {
  allowed_ = std::max(typing_limit_, Characters(text));
}

}  // namespace kvmail
