#include "FieldText.h"

#include <QFocusEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// A field's tooltip: its whole text AText when the field cuts it, none
// otherwise.
void UpdateTip(QWidget& AField, const QString& AText) {
  AField.setToolTip(FieldTextCut(AField) ? AText : QString());
}

// The keyboard went on to another control. Not when it only went to a
// menu (to copy the selection) or with the window to another program: it
// comes back to the field as it was, as to a line edit.
bool KeyboardWentOn(const QFocusEvent* AEvent) {
  return AEvent->reason() != Qt::PopupFocusReason && AEvent->reason() != Qt::ActiveWindowFocusReason;
}

// The document's margin at most: Qt's default. A field of one line may
// leave less room around the line (FitLine).
constexpr qreal kMaxMargin = 4;

}  // namespace

bool FieldTextCut(const QWidget& AField) {
  if (const auto* line = dynamic_cast<const TShownLineEdit*>(&AField))
    return line->fontMetrics().horizontalAdvance(line->text()) > line->TextRoom();
  if (const auto* edit = dynamic_cast<const TShownTextEdit*>(&AField))
    return edit->fontMetrics().horizontalAdvance(edit->toPlainText()) > edit->TextRoom();
  return false;
}

TShownLineEdit::TShownLineEdit(QWidget* AParent) : QLineEdit(AParent) {
  setReadOnly(true);
  connect(this, &QLineEdit::textChanged, this, [this] { UpdateTip(*this, text()); });
}

int TShownLineEdit::TextRoom() const {
  // The line edit's own margin is 2 pixels a side.
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect inside = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  const QMargins margins = textMargins();
  return inside.width() - margins.left() - margins.right() - 2 * 2;
}

void TShownLineEdit::resizeEvent(QResizeEvent* AEvent) {
  QLineEdit::resizeEvent(AEvent);
  UpdateTip(*this, text());
}

void TShownLineEdit::focusOutEvent(QFocusEvent* AEvent) {
  QLineEdit::focusOutEvent(AEvent);
  // Tab left it scrolled to its end, where a message or a title is least
  // telling.
  if (KeyboardWentOn(AEvent)) setCursorPosition(0);
}

TShownTextEdit::TShownTextEdit(QWidget* AParent) : QTextEdit(AParent) {
  setReadOnly(true);
  setLineWrapMode(QTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A cursor the keys move, as far as the text goes: the whole text can be
  // read and selected with the keyboard too.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  connect(this, &QTextEdit::textChanged, this, [this] { UpdateTip(*this, toPlainText()); });
  FitLine();
}

int TShownTextEdit::TextRoom() const {
  return viewport()->width() - 2 * int(document()->documentMargin());
}

void TShownTextEdit::FitLine() {
  const int spare = viewport()->height() - fontMetrics().height();
  document()->setDocumentMargin(std::clamp<qreal>(spare / 2, 0, kMaxMargin));
}

void TShownTextEdit::resizeEvent(QResizeEvent* AEvent) {
  QTextEdit::resizeEvent(AEvent);
  FitLine();
  UpdateTip(*this, toPlainText());
}

void TShownTextEdit::focusInEvent(QFocusEvent* AEvent) {
  QTextEdit::focusInEvent(AEvent);
  // As a line edit does: the keyboard's arrival by Tab selects the text.
  const Qt::FocusReason why = AEvent->reason();
  if (why != Qt::TabFocusReason && why != Qt::BacktabFocusReason && why != Qt::ShortcutFocusReason) return;
  QTextCursor all(document());
  all.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  setTextCursor(all);
}

void TShownTextEdit::focusOutEvent(QFocusEvent* AEvent) {
  QTextEdit::focusOutEvent(AEvent);
  if (!KeyboardWentOn(AEvent)) return;
  QTextCursor start(document());
  setTextCursor(start);
  horizontalScrollBar()->setValue(0);
}
