// The installer's main window: its controls, the install procedure, browse, verify and exit.
#include "app/installa.h"

#include <algorithm>
#include <vector>

#include "app/desktop_shortcut.h"
#include "archive/messages.h"
#include "archive/paths.h"
#include "archive/zip_archive.h"
#include "kalvo_payload_password.h"
#include "platform/drives.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/directories.h"
#include "platform/ui/ini_files.h"
#include "platform/ui/private_temp.h"
#include "platform/ui/resource_stream.h"

using namespace zp;

std::unique_ptr<TForm1> Form1;

namespace {

template <class T>
std::unique_ptr<T> Place(TForm& Owner, int32_t Left, int32_t Top, int32_t Width, int32_t Height, const String& Caption) {
  auto Control = CreateComponent<T>(Owner);
  Control->SetBounds(Left, Top, Width, Height);
  Control->SetCaption(Caption);
  return Control;
}

void SetLargeButtonFont(TControl& Button) {
  Button.Font().SetName(u"Tahoma");
  Button.Font().SetHeight(-20);
}

// The payload's password, a setting of the build (KALVO_PAYLOAD_PASSWORD). It goes to the unzipper
// and nowhere else: no message, log or file of the installer ever holds it.
String PayloadPassword() {
  String Password;
  for (char Byte : KalvoPayloadPasswordBytes) Password += static_cast<char16_t>(static_cast<unsigned char>(Byte));
  return Password;
}

constexpr char16_t ShortcutDescription[] = u"KALVO_CLIENT, client del gestionale KALVO";
// The client's configuration file and program, below the installation folder.
constexpr char16_t ConfigFile[] = u"exe\\kalvo.cfg";
constexpr char16_t ClientProgram[] = u"exe\\KALVO_CLIENT.exe";

// The installer hands its paths to Windows without the "\\?\" prefix: the profile API, the shell
// link and CreateFileW then take at most MAX_PATH characters with the closing NUL, and
// CreateDirectoryW keeps room for an 8.3 name (12 characters) within those.
constexpr size_t MaxFilePath = 259;
constexpr size_t MaxFolderPath = 247;

// Every message the procedure shows passes through here: a password in a text from below (an
// exception's message) is masked before anyone sees it.
String WithoutPassword(String Text) {
  const String Password = PayloadPassword();
  for (size_t At = Text.find(Password); !Password.empty() && At != String::npos; At = Text.find(Password, At))
    Text.replace(At, Password.size(), u"**********");
  return Text;
}

void AddClosingBackslash(trzedit_kalvo& Field) {
  const String Text = Field.Text();
  if (!Text.empty() && Text.back() != u'\\') Field.SetText(Text + u"\\");
}

String DescribeItemFailure(TZpErrorClass ErrorClass, int32_t ErrorCode) {
  switch (ErrorClass) {
    case ecArchive: {
      const String Text = ZpErrorText(ErrorCode);
      return Text.empty() ? u"errore " + IntToStr(ErrorCode) : Text;
    }
    case ecInOutError:
      if (ErrorCode == OS_ERROR_DISK_FULL || ErrorCode == OS_ERROR_HANDLE_DISK_FULL) return u"il disco è pieno";
      return u"errore di scrittura su disco (" + IntToStr(ErrorCode) + u")";
    case ecFileCreateError: return u"il file non si può creare";
    case ecFileOpenError: return u"il file non si può aprire";
    case ecFilerError: return u"errore di lettura o scrittura";
    default: return u"errore imprevisto";
  }
}

// Closes the payload archive and deletes the temporary copy, whichever way the procedure leaves.
class TPayloadRelease {
public:
  TPayloadRelease(TZpUnZipper& aUnzipper, std::unique_ptr<TPrivateTempFile>& aTemp) : FUnzipper(aUnzipper), FTemp(aTemp) {}
  ~TPayloadRelease() {
    try {
      FUnzipper.CloseArchive();
    } catch (...) {
      // Closing only releases the file; nothing is pending in an archive that is only read.
    }
    FTemp.reset();
  }
  TPayloadRelease(const TPayloadRelease&) = delete;
  TPayloadRelease& operator=(const TPayloadRelease&) = delete;

private:
  TZpUnZipper& FUnzipper;
  std::unique_ptr<TPrivateTempFile>& FTemp;
};

struct TCursorRestore {
  TCursor Cursor;
  ~TCursorRestore() { Screen().SetCursor(Cursor); }
};

// The installation folder's full path, with its closing "\": what the installation works on, so
// that a folder typed relative or with ".." names one place, and nothing on the way is made.
String FullFolderPath(const String& Install) {
  const String Full = ExpandFileName(Install);
  return Full.empty() ? Install : Full;
}

// How long the installation folder's full path (with its closing "\") may be so that every path
// of the payload below it, and the two the installer writes to itself, stay within the limits
// above. Read from the payload's central directory, before anything is made.
size_t LongestInstallFolder() {
  TResourceStream Payload(u"kalvo", u"zip");
  TZpZipArchive Archive(&Payload, u"kalvo");
  Archive.Load();
  size_t Longest = MaxFilePath - std::max(std::char_traits<char16_t>::length(ConfigFile),
                                          std::char_traits<char16_t>::length(ClientProgram));
  for (int32_t Index = 0; Index < Archive.Count(); ++Index) {
    const TZpArchiveItem& Item = *Archive.ItemList()->Get(Index);
    const size_t Limit = Item.IsDirectory() ? MaxFolderPath : MaxFilePath;
    const size_t Length = InstallPathOf(Item).size();
    Longest = std::min(Longest, Length < Limit ? Limit - Length : 0);
  }
  return Longest;
}

// The folder checks, each failure shown as it is found. The installation folder is created
// whatever the first check found, unless its path is too long for the payload (then nothing is
// made); an invalid path raises there, before anything is disabled. False when a check failed:
// what this click created and left empty then goes again, so that a corrected retry finds no
// folder.
bool CheckFolders(const String& Install, const String& Programs, size_t LongestInstall, std::vector<String>& Created) {
  bool Success = true;
  if (DirectoryExists(Install)) {
    ShowMessagePos(u"la cartella [" + Install + u"] non deve esistere", -1, -1);
    Success = false;
  }
  if (FullFolderPath(Install).size() > LongestInstall) {
    ShowMessagePos(u"la cartella [" + Install + u"] ha un percorso troppo lungo: al massimo " +
                       IntToStr(static_cast<int64_t>(LongestInstall)) + u" caratteri",
                   -1, -1);
    Success = false;
  } else {
    ForceDirectories(Install, &Created);
    if (!DirectoryExists(Install)) {
      ShowMessagePos(u"la cartella [" + Install + u"] non è stata creata", -1, -1);
      Success = false;
    }
  }
  if (!DirectoryExists(Programs)) {
    ShowMessagePos(u"la cartella [" + Programs + u"] non esiste", -1, -1);
    Success = false;
  }
  if (!Success) RemoveEmptyDirectories(Created);
  return Success;
}

struct TSetting {
  const char16_t* Section;
  const char16_t* Ident;
  String Value;
};

// The client's configuration, in the order it is written: the MySQL server and port, and the
// server folder with the paths built from it (Programs ends in "\").
std::vector<TSetting> ClientSettings(const String& Server, const String& Port, const String& Programs) {
  return {{u"gestione archivi", u"server", Server},
          {u"gestione archivi", u"server_porta", Port},
          {u"gestione archivi", u"cartella_bitmap", Programs + u"bmp"},
          {u"gestione archivi", u"cartella_report", Programs},
          {u"gestione archivi", u"cartella_documenti", Programs},
          {u"gestione archivi", u"cartella_email", Programs},
          {u"funzioni varie", u"cartella_exe", Programs + u"exe\\"}};
}

// A value as the profile API gives it back: without the blanks around it, and without one pair
// of quotes around the rest.
String AsProfileReadsIt(const String& Value) {
  String Text = Trim(Value);
  if (Text.size() >= 2 && (Text.front() == u'"' || Text.front() == u'\'') && Text.back() == Text.front())
    Text = Text.substr(1, Text.size() - 2);
  return Text;
}

// Writes the settings into File, then reads each back: a value refused, or kept otherwise than
// written (a character the file's code page lacks), fails the configuration, named by its key.
// Empty when every value landed.
String WriteConfiguration(const String& File, const std::vector<TSetting>& Settings) {
  const auto NotWritten = [&](const TSetting& Setting) {
    return u"il file [" + File + u"] non è stato configurato: la voce [" + Setting.Ident +
           u"] non è stata registrata";
  };
  {
    TIniFile Ini(File);
    for (const TSetting& Setting : Settings) {
      try {
        Ini.WriteString(Setting.Section, Setting.Ident, Setting.Value);
      } catch (const EIniFileException&) {
        return NotWritten(Setting);
      }
    }
  }
  // A control character never survives the blanks' trimming, so no expected value looks like
  // this answer for a missing key.
  constexpr char16_t Missing[] = u"\x01";
  const TIniFile Ini(File);
  for (const TSetting& Setting : Settings)
    if (Ini.ReadString(Setting.Section, Setting.Ident, Missing) != AsProfileReadsIt(Setting.Value))
      return NotWritten(Setting);
  return String();
}

void SetFieldFont(TControl& Field) {
  Field.Font().SetName(u"Microsoft Sans Serif");
  Field.Font().SetHeight(-11);
  Field.Font().SetStyle(fsBold);
}

}  // namespace

TForm1::TForm1() : TForm(u"TForm1") {
  SetCaption(u"KALVO_CLIENT");
  SetBorderIcons(0);
  SetClientSize(519, 340);
  SetPosition(poDesktopCenter);
  SetColor(clBtnFace);
  Font().SetName(u"Tahoma");
  Font().SetHeight(-11);
  Font().SetStyle(0);
  Font().SetColor(clWindowText);

  v_installa = Place<TRzBitBtn>(*this, 15, 290, 151, 41, u"Installa");
  v_esci = Place<TRzBitBtn>(*this, 185, 290, 151, 41, u"Esci");
  RzLabel1 = Place<TRzLabel>(*this, 15, 70, 156, 13, u"cartella installazione sul PC client");
  v_cartella_installazione = Place<trzedit_kalvo>(*this, 15, 85, 491, 21, u"c:\\kalvo_client");
  v_cartella_programmi = Place<trzedit_kalvo>(*this, 15, 135, 416, 21, u"");
  RzLabel2 = Place<TRzLabel>(*this, 15, 120, 313, 13, u"cartella server programmi (es.  \\\\server\\..\\Files\\Programma_KALVO\\)");
  v_sfoglia = Place<TRzRapidFireButton>(*this, 435, 133, 71, 22, u"sfoglia");
  RzLabel3 = Place<TRzLabel>(*this, 125, 15, 264, 29, u"Installazione KALVO_CLIENT");
  // The unzipper as a form description would create it: constructed, then told its loading ended.
  unzipper = std::make_unique<TZpUnZipper>(nullptr);
  unzipper->BeginLoading();
  unzipper->EndLoading();
  lancio = std::make_unique<TRzLauncher>();
  RzLabel4 = Place<TRzLabel>(*this, 15, 175, 162, 13, u"server MySQL (es. 192.168.1.10)");
  v_server = Place<trzedit_kalvo>(*this, 15, 190, 491, 21, u"");
  RzLabel5 = Place<TRzLabel>(*this, 15, 220, 115, 13, u"porta MySQL (es. 3306)");
  v_porta = Place<trzedit_kalvo>(*this, 15, 235, 491, 21, u"");
  v_verifica = Place<TRzBitBtn>(*this, 355, 290, 151, 41, u"Verifica");

  RzLabel3->Font().SetName(u"Tahoma");
  RzLabel3->Font().SetHeight(-24);
  for (auto* Field : {v_cartella_installazione.get(), v_cartella_programmi.get(), v_server.get(), v_porta.get()}) {
    SetFieldFont(*Field);
    Field->SetReadOnlyColor(clBtnFace);
    Field->SetReadOnlyColorOnFocus(true);
  }
  for (auto* Button : {v_installa.get(), v_verifica.get(), v_esci.get()}) {
    SetLargeButtonFont(*Button);
    Button->SetCursor(crHandPoint);
  }
  v_installa->Glyph().LoadFromResourceName(u"GLYPH_INSTALLA");
  v_verifica->Glyph().LoadFromResourceName(u"GLYPH_VERIFICA");
  v_esci->Glyph().LoadFromResourceName(u"GLYPH_ESCI");
  v_sfoglia->Glyph().LoadFromResourceName(u"GLYPH_SFOGLIA");
  v_verifica->SetEnabled(false);

  v_cartella_installazione->SetTabOrder(0);
  v_cartella_programmi->SetTabOrder(1);
  v_server->SetTabOrder(2);
  v_porta->SetTabOrder(3);
  v_installa->SetTabOrder(4);
  v_verifica->SetTabOrder(5);
  v_esci->SetTabOrder(6);

  lancio->SetAction(u"Open");
  lancio->SetFileName(u"kalvo_client.exe");
  lancio->SetShowMode(smHide);
  lancio->SetTimeout(-1);
  lancio->SetWaitUntilFinished(true);
  lancio->SetWaitType(wtFullStop);

  // A failed entry must stop the installation, so the failure event is the one the window assigns.
  unzipper->OnProcessItemFailure = [this](TObject* Sender, TZpArchiveItem* Item, TZpProcessType ProcessType,
                                          TZpErrorClass ErrorClass, int32_t ErrorCode) {
    unzipperProcessItemFailure(Sender, Item, ProcessType, ErrorClass, ErrorCode);
  };
  unzipper->OnConfirmProcessItem = [this](TObject*, TZpArchiveItem* Item, TZpProcessType ProcessType, bool&) {
    FExtractingEntry = Item ? Item->FileName() : String();
    // Noted before the entry makes anything, so that a failed installation can take it away.
    if (Item && ProcessType == ptExtract) FMade.NoteEntry(*Item);
  };

  v_installa->OnClick = [this](TObject* Sender) { v_installaClick(Sender); };
  v_esci->OnClick = [this](TObject* Sender) { v_esciClick(Sender); };
  v_sfoglia->OnClick = [this](TObject* Sender) { v_sfogliaClick(Sender); };
  v_verifica->OnClick = [this](TObject* Sender) { v_verificaClick(Sender); };
}

TForm1::~TForm1() = default;

void TForm1::unzipperProcessItemFailure(TObject* /*Sender*/, TZpArchiveItem* Item, TZpProcessType /*ProcessType*/,
                                        TZpErrorClass ErrorClass, int32_t ErrorCode) {
  if (!FFirstItemFailure) FFirstItemFailure = TItemFailure{Item ? Item->FileName() : String(), FStage, ErrorClass, ErrorCode};
}

String TForm1::CurrentEntryName() const {
  if (FStage == TStage::Extracting) return FExtractingEntry;
  if (FStage == TStage::Testing && unzipper->ZipArchive() && unzipper->ZipArchive()->CurrentItem())
    return unzipper->ZipArchive()->CurrentItem()->FileName();
  return String();
}

void TForm1::ShowInstallFailure(const String& What) const {
  MessageDlg(WithoutPassword(u"KALVO_CLIENT non installato\r\n\r\n" + What), mtError, {mbOK}, 0);
}

String TForm1::EntryFailure(TStage Stage, const String& Entry, const String& Detail) {
  String Name = Entry;
  FixPathDelimiters(Name);
  return u"il file [" + Name + (Stage == TStage::Testing ? u"] non supera la verifica: " : u"] non è stato estratto: ") +
         Detail;
}

void TForm1::UnpackPayload(std::unique_ptr<TPrivateTempFile>& Temp, const String& Install) {
  {
    TResourceStream Payload(u"kalvo", u"zip");
    Temp = std::make_unique<TPrivateTempFile>(u"temporary_kalvo.zip");
    Payload.SetPosition(0);
    try {
      Temp->CopyFrom(Payload, 0);
    } catch (const EWriteError&) {
      // The copy goes to the drive of the temporary folder, which may be the one that is full.
      if (Temp->WriteError() == 0) throw;
      throw Exception(u"il file [" + Temp->FileName() + u"] non è stato scritto: " +
                      DescribeItemFailure(ecInOutError, static_cast<int32_t>(Temp->WriteError())));
    }
  }
  unzipper->SetPassword(PayloadPassword());
  unzipper->SetFileName(Temp->FileName());
  unzipper->SetBaseDirectory(Install);
  unzipper->SetExtractOptions({eoCreateDirs, eoRestorePath});
  unzipper->TagItems(u"*.*");
  FStage = TStage::Testing;
  unzipper->TestTaggedItems();
  if (FFirstItemFailure) return;
  FStage = TStage::Extracting;
  unzipper->ExtractFiles(u"*.*");
}

String TForm1::InstallPayload(TCursor SavedCursor, const String& Install, const String& Programs) {
  FStage = TStage::Preparing;
  FFirstItemFailure.reset();
  FExtractingEntry.clear();
  String Failure;
  {
    TCursorRestore Restore{SavedCursor};
    Screen().SetCursor(crHourGlass);
    std::unique_ptr<TPrivateTempFile> Temp;
    TPayloadRelease Release(*unzipper, Temp);
    try {
      UnpackPayload(Temp, Install);
      if (!FFirstItemFailure) {
        FStage = TStage::Configuring;
        const String Config = Install + ConfigFile;
        FMade.NoteFile(Config);
        Failure = WriteConfiguration(Config, ClientSettings(v_server->Text(), v_porta->Text(), Programs));
      }
    } catch (const Exception& E) {
      const String Entry = CurrentEntryName();
      Failure = Entry.empty() ? E.Message() : EntryFailure(FStage, Entry, E.Message());
    }
    if (Failure.empty() && FFirstItemFailure)
      Failure = EntryFailure(FFirstItemFailure->Stage, FFirstItemFailure->Name,
                             DescribeItemFailure(FFirstItemFailure->ErrorClass, FFirstItemFailure->ErrorCode));
  }
  FStage = TStage::Preparing;
  return Failure;
}

String TForm1::OfferDesktopShortcut(const String& Install) {
  if (MessageDlg(u"Creare un icona sul desktop?", mtConfirmation, {mbYes, mbNo}, 0, mbYes) != mrYes) return String();
  TSavedShortcut Saved;
  FMade.NoteShortcut(DesktopShortcutFile(u"KALVO_CLIENT"));
  try {
    Saved = CreateDesktopShortcut(Install + ClientProgram, u"KALVO_CLIENT", ShortcutDescription);
  } catch (const Exception& E) {
    // The client is installed all the same; only the icon is missing.
    MessageDlg(WithoutPassword(u"icona sul desktop non creata: " + E.Message()), mtWarning, {mbOK}, 0);
    return String();
  }
  if (!ShortcutPointsAt(Saved)) return u"l'icona sul desktop non punta a [" + Saved.Target + u"]";
  return String();
}

void TForm1::SetInputEnabled(bool Enabled) {
  for (TControl* Control : std::initializer_list<TControl*>{v_cartella_installazione.get(), v_cartella_programmi.get(),
                                                            v_server.get(), v_porta.get(), v_installa.get(), v_esci.get()})
    Control->SetEnabled(Enabled);
}

void TForm1::v_installaClick(TObject* /*Sender*/) {
  const TCursor SavedCursor = Screen().Cursor();
  AddClosingBackslash(*v_cartella_installazione);
  AddClosingBackslash(*v_cartella_programmi);
  const String Install = v_cartella_installazione->Text();
  const String Programs = v_cartella_programmi->Text();

  size_t LongestInstall = 0;
  try {
    LongestInstall = LongestInstallFolder();
  } catch (const Exception& E) {
    // A payload whose entries cannot be listed cannot be installed; nothing is made yet.
    ShowInstallFailure(E.Message());
    return;
  }
  std::vector<String> Created;
  if (!CheckFolders(Install, Programs, LongestInstall, Created)) return;
  const String Folder = FullFolderPath(Install);
  FMade.Start(Folder, std::move(Created));

  SetInputEnabled(false);
  String Failure;
  try {
    Failure = InstallPayload(SavedCursor, Folder, Programs);
    if (Failure.empty()) Failure = OfferDesktopShortcut(Folder);
  } catch (...) {
    // Not a failure of the installation's own (out of memory and the like): the crash reporter
    // takes it once what this click made is gone and the window is ready again.
    FMade.Undo();
    SetInputEnabled(true);
    throw;
  }
  if (!Failure.empty()) {
    // Nothing counts as installed: what this click made goes, and the user may try again.
    FMade.Undo();
    SetInputEnabled(true);
    ShowInstallFailure(Failure);
    return;
  }

  MessageDlg(u"KALVO_CLIENT installato\r\n\r\neseguire il test di verifica", mtConfirmation, {mbOK}, 0);
  v_esci->SetEnabled(true);
  v_verifica->SetEnabled(true);
}

void TForm1::v_sfogliaClick(TObject* /*Sender*/) {
  String Folder;
  if (SelectDirectory(u"Cartella server programmi", u"", Folder, sdNewUI, nullptr)) v_cartella_programmi->SetText(Folder);
}

void TForm1::v_esciClick(TObject* /*Sender*/) { Close(); }

void TForm1::v_verificaClick(TObject* /*Sender*/) {
  TCursorRestore Restore{Screen().Cursor()};
  Screen().SetCursor(crHourGlass);
  lancio->SetStartDir(v_cartella_installazione->Text() + u"exe");
  lancio->Launch();
}
