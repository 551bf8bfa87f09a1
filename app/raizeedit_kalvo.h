// The installer's input field: bold Microsoft Sans Serif, trailing blanks dropped when left.
#pragma once

#include "platform/ui/forms.h"

class trzedit_kalvo : public zp::TRzEdit {
public:
  using zp::TRzEdit::TRzEdit;
  void AfterConstruction() override;
  // Drops every trailing character of code 32 or below; the text is only set when that changed it.
  void DoExit() override;
};
