// The standard dialogs (plain message, confirmation, folder browser), always in Italian.
//
// Every dialog goes through one presenter. The default presenter shows real modal windows; tests
// install their own (SetDialogPresenter) to answer from a script and record what was shown.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/strings.h"

namespace zp {

class TForm;

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint8_t { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose };

using TModalResult = int32_t;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 8;
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;
inline constexpr TModalResult mrClose = 11;

enum class TDialogIcon : uint8_t { None, Warning, Error, Information, Question };

// One modal message window as the presenter receives it.
struct TDialogRequest {
  String Caption;
  String Text;
  TDialogIcon Icon = TDialogIcon::None;
  std::vector<String> Buttons;  // left to right
  int32_t DefaultButton = 0;    // index into Buttons: the one Enter presses
  int32_t CancelButton = -1;    // index that Escape or closing the window answers; -1: neither works
  int32_t X = -1, Y = -1;       // -1: centred on the screen
};

using TSelectDirExtOpts = uint32_t;
inline constexpr TSelectDirExtOpts sdNewFolder = 1;
inline constexpr TSelectDirExtOpts sdShowEdit = 2;
inline constexpr TSelectDirExtOpts sdShowShares = 4;
inline constexpr TSelectDirExtOpts sdNewUI = 8;
inline constexpr TSelectDirExtOpts sdShowFiles = 16;
inline constexpr TSelectDirExtOpts sdValidateDir = 32;

struct TFolderRequest {
  String Caption;  // the line of text above the tree
  String Root;     // empty: the whole shell namespace
  TSelectDirExtOpts Options = 0;
};

class IDialogPresenter {
public:
  virtual ~IDialogPresenter() = default;
  // Shows the window modally; answers the index of the button pressed.
  virtual int32_t ShowDialog(const TDialogRequest& Request) = 0;
  // Shows the shell's folder browser; true and the chosen folder when the user confirmed one.
  virtual bool BrowseForFolder(const TFolderRequest& Request, String& Folder) = 0;
};

// nullptr restores the real windows.
void SetDialogPresenter(IDialogPresenter* Presenter);
IDialogPresenter& DialogPresenter();

// Italian texts of the standard captions and buttons.
String MsgDlgCaption(TMsgDlgType DlgType);
String MsgDlgButtonText(TMsgDlgBtn Button);

// Plain message: OK, no icon, the application title as caption; X and Y -1 centre it.
void ShowMessagePos(const String& Msg, int32_t X, int32_t Y);
void ShowMessage(const String& Msg);

// Buttons appear in the order of TMsgDlgBtn whatever order they are given in. DefaultButton is
// pressed by Enter; when it is not among Buttons the first of OK, Yes is. Escape answers Cancel,
// else No, else OK when that is the only way out.
TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, std::initializer_list<TMsgDlgBtn> Buttons,
                        int32_t HelpCtx, TMsgDlgBtn DefaultButton);
TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, std::initializer_list<TMsgDlgBtn> Buttons,
                        int32_t HelpCtx);

// The shell's folder browser. Directory receives the chosen folder exactly as the shell returns it.
bool SelectDirectory(const String& Caption, const String& Root, String& Directory, TSelectDirExtOpts Options,
                     TForm* Parent = nullptr);

}  // namespace zp
