// A dialog presenter for window tests: answers from a script and records everything it is shown.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "platform/ui/dialogs.h"

namespace zp::test {

class TScriptedDialogs : public IDialogPresenter {
public:
  TScriptedDialogs() { SetDialogPresenter(this); }
  ~TScriptedDialogs() override { SetDialogPresenter(nullptr); }
  TScriptedDialogs(const TScriptedDialogs&) = delete;
  TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;

  // Button texts to press, one per dialog; without one left the default button is pressed.
  std::deque<String> Answers;
  // Folders the browser returns; std::nullopt cancels it.
  std::deque<std::optional<String>> Folders;

  std::vector<TDialogRequest> Shown;
  std::vector<TFolderRequest> Browsed;

  int32_t ShowDialog(const TDialogRequest& Request) override {
    Shown.push_back(Request);
    if (Answers.empty()) return Request.DefaultButton;
    const String Answer = Answers.front();
    Answers.pop_front();
    auto It = std::find(Request.Buttons.begin(), Request.Buttons.end(), Answer);
    if (It == Request.Buttons.end()) {
      ADD_FAILURE() << "the dialog has no button " << StringToUtf8(Answer);
      return Request.DefaultButton;
    }
    return static_cast<int32_t>(It - Request.Buttons.begin());
  }

  bool BrowseForFolder(const TFolderRequest& Request, String& Folder) override {
    Browsed.push_back(Request);
    if (Folders.empty()) {
      ADD_FAILURE() << "unexpected folder browser";
      return false;
    }
    auto Answer = Folders.front();
    Folders.pop_front();
    if (!Answer) return false;
    Folder = *Answer;
    return true;
  }
};

}  // namespace zp::test
