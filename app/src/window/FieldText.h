// The read-only fields of the main window that show what the program did:
// the last transfer (the card's type, the format, the text sent, the window
// it went to) and the port's data. Each shows one line, from its start; a
// text that the field's edge cuts is whole in the field's tooltip. The
// keyboard may pass through them (to select and copy): a field shows that
// it has it, as a line edit does, by selecting its text, and shows its
// start again once the keyboard has gone on.
#pragma once

#include <QLineEdit>
#include <QTextEdit>

// Whether the text of AField (one of the fields below) is wider than the
// room the field gives it, and so cut by its edge: the one rule by which
// every field decides on its tooltip. False for any other widget.
bool FieldTextCut(const QWidget& AField);

// A one-line field the program fills.
class TShownLineEdit : public QLineEdit {
 public:
  explicit TShownLineEdit(QWidget* AParent);
  // The room for the text: the field less its frame and margins, as the
  // line edit lays it out.
  int TextRoom() const;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
};

// The field of the text sent: rich text (its marks in colour) on one line,
// without scroll bars, which would cover half of it.
class TShownTextEdit : public QTextEdit {
 public:
  explicit TShownTextEdit(QWidget* AParent);
  // The room for the text: the inside less the document's margin.
  int TextRoom() const;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;

 private:
  // The document's margin, as much as the line leaves above and below it
  // (the default is more than a field of one line has room for).
  void FitLine();
};
