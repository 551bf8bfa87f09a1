// The installer's main window for a test: created and shown as the program's main form, with every
// dialog answered from a script; destroyed again after the test.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "app/installa.h"
#include "platform/ui/forms.h"
#include "tests/ui_scripted_dialogs.h"

namespace zp::test {

class TMainWindowFixture : public ::testing::Test {
protected:
  void SetUp() override {
    Form = std::make_unique<TForm1>();
    ASSERT_TRUE(IsWindow(static_cast<HWND>(Form->Handle()))) << "no window: is DISPLAY set to a running X server?";
    Application().SetMainForm(Form.get());
    Application().ResetTerminated();
    Form->Show();
    Application().ProcessMessages();
  }
  void TearDown() override {
    Form.reset();
    Application().ResetTerminated();
    Screen().SetCursor(crDefault);
  }
  std::unique_ptr<TForm1> Form;
  TScriptedDialogs Dialogs;
};

}  // namespace zp::test
