// The installer's input field: bold font, automatic height, read-only colour, trailing blanks dropped on leaving.
#include "app/raizeedit_kalvo.h"

void trzedit_kalvo::AfterConstruction() {
  zp::TRzEdit::AfterConstruction();
  SetAutoSize(true);
  SetReadOnlyColor(zp::clBtnFace);
  SetReadOnlyColorOnFocus(true);
  Font().SetStyle(Font().Style() | zp::fsBold);
  Font().SetName(u"Microsoft Sans Serif");
}

void trzedit_kalvo::DoExit() {
  const zp::String Text = this->Text();
  size_t Length = Text.size();
  while (Length > 0 && Text[Length - 1] <= u' ') --Length;
  // Rewriting an unchanged text would still notify a change.
  if (Length != Text.size()) SetText(Text.substr(0, Length));
  zp::TRzEdit::DoExit();
}
