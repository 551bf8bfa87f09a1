// The install procedure end to end: a real window under Wine, scripted answers to its dialogs, and
// the payload of one case carried as this executable's resource. KALVO_INSTALL_CASE picks it: 0 the
// sample payload (success path, checks, fields, folders too long, full disks, values and shortcuts
// that do not land, extraction failure, shortcut failure, screenshot), 1 a deflated entry damaged,
// 2 a stored entry damaged (CRC-32 mismatch), 3 another password, 4 a read-only kalvo.cfg.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop_shortcut.h"
#include "app/installa.h"
#include "archive/zip_archive.h"
#include "kalvo_payload_password.h"
#include "platform/files.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell_link.h"
#include "tests/test_support.h"
#include "tests/ui_screenshot.h"
#include "tests/app_window_fixture.h"

using namespace zp;
namespace fs = std::filesystem;

namespace {

HWND H(const TControl& C) { return static_cast<HWND>(C.Handle()); }

using test::LibPath;

using test::ReadFileBytes;

std::string PayloadPassword() { return std::string(KalvoPayloadPasswordBytes, sizeof(KalvoPayloadPasswordBytes)); }

const String SuccessText = u"KALVO_CLIENT installato\r\n\r\neseguire il test di verifica";
const String FailurePrefix = u"KALVO_CLIENT non installato\r\n\r\n";
const String ClientDiskFull = u"il file [exe\\KALVO_CLIENT.exe] non è stato estratto: il disco è pieno";

class Install : public test::TMainWindowFixture {
protected:
  void SetUp() override {
    fs::create_directories(Programs());
    TMainWindowFixture::SetUp();
  }

  fs::path Temp() const { return Root.Path() / "tmp"; }
  fs::path Programs() const { return Root.Path() / "server" / "Programma_KALVO"; }
  fs::path Target() const { return Root.Path() / "Programmi" / "kalvo_client"; }

  void Fill(const String& InstallText, const String& ProgramsText, const String& Server = u"192.168.1.10",
            const String& Port = u"3306") {
    Form->v_cartella_installazione->SetText(InstallText);
    Form->v_cartella_programmi->SetText(ProgramsText);
    Form->v_server->SetText(Server);
    Form->v_porta->SetText(Port);
  }
  void ClickInstall() { SendMessageW(H(*Form->v_installa), BM_CLICK, 0, 0); }

  std::vector<String> Texts() const {
    std::vector<String> Result;
    for (const auto& D : Dialogs.Shown) Result.push_back(D.Text);
    return Result;
  }
  bool ShowedSuccess() const {
    return std::any_of(Dialogs.Shown.begin(), Dialogs.Shown.end(), [](const TDialogRequest& D) { return D.Text == SuccessText; });
  }
  // No dialog and no file the installer wrote holds the payload's password.
  void ExpectPasswordNowhere() const {
    const std::string Password = PayloadPassword();
    for (const auto& D : Dialogs.Shown) EXPECT_EQ(StringToUtf8(D.Text).find(Password), std::string::npos);
    std::error_code Ec;
    for (auto It = fs::recursive_directory_iterator(Root.Path(), Ec); !Ec && It != fs::recursive_directory_iterator(); ++It) {
      if (It->is_regular_file() && It->path().extension() != ".exe") {
        EXPECT_EQ(ReadFileBytes(It->path()).find(Password), std::string::npos) << It->path();
      }
    }
  }
  // Nothing of the temporary archive is left: not in the temporary folder, not in the current one.
  void ExpectNoTemporaryArchive() const {
    EXPECT_TRUE(fs::is_empty(Temp())) << "the private folder and its archive are gone";
    EXPECT_FALSE(fs::exists(fs::current_path() / "temporary_kalvo.zip"));
  }

  struct TState {
    bool Fields, Installa, Esci, Verifica;
  };
  void ExpectState(TState State) const {
    for (auto* Field : {Form->v_cartella_installazione.get(), Form->v_cartella_programmi.get(), Form->v_server.get(),
                        Form->v_porta.get()})
      EXPECT_EQ(Field->Enabled(), State.Fields);
    EXPECT_EQ(Form->v_installa->Enabled(), State.Installa);
    EXPECT_EQ(Form->v_esci->Enabled(), State.Esci);
    EXPECT_EQ(Form->v_verifica->Enabled(), State.Verifica);
    EXPECT_EQ(Screen().Cursor(), crDefault) << "the cursor is restored";
  }
  static constexpr TState Ready{true, true, true, false};
  static constexpr TState Installed{false, false, true, true};

  // The failure of a configuration File that did not take the value of Key.
  static String NotConfigured(const String& File, const String& Key) {
    return u"il file [" + File + u"] non è stato configurato: la voce [" + Key + u"] non è stata registrata";
  }

  // A failed installation: its one message, the window ready for another attempt, nothing left of
  // it in Folder (which it made) nor of the temporary archive.
  void ExpectFailedAndUndone(const String& Message, const fs::path& Folder) {
    ASSERT_EQ(Texts(), std::vector<String>{FailurePrefix + Message});
    EXPECT_EQ(Dialogs.Shown[0].Icon, TDialogIcon::Error);
    ExpectState(Ready);
    EXPECT_FALSE(fs::exists(Folder)) << "what the installation made is gone";
    ExpectNoTemporaryArchive();
  }

  // In the next installation the entry Name of the payload meets a volume that takes its first
  // bytes and then refuses more, as a full one does: the archive's own per-entry extraction step
  // is wrapped for it. Check, when given, runs just before.
  void RefuseWritingOnce(const String& Name, std::function<void()> Check = {}) {
    const auto Confirm = Form->unzipper->OnConfirmProcessItem;
    Form->unzipper->OnConfirmProcessItem = [=, this, Done = false](TObject* Sender, TZpArchiveItem* Item,
                                                                   TZpProcessType Type, bool& Go) mutable {
      if (Confirm) Confirm(Sender, Item, Type, Go);
      if (std::exchange(Done, true)) return;
      auto* Zip = dynamic_cast<TZpZipArchive*>(Form->unzipper->ZipArchive());
      ASSERT_NE(Zip, nullptr);
      Zip->SetExtractHelper([=, Extract = Zip->ExtractHelper()](TZpArchive* Archive, TZpArchiveItem* Entry,
                                                                const String& Target) {
        if (Entry->FileName() != Name) return Extract(Archive, Entry, Target);
        if (Check) Check();
        TFileStream(Target, fmCreate).WriteBuffer("MZ", 2);
        RaiseInOutError(112);  // ERROR_DISK_FULL
      });
    };
  }

  // An installation into the folder typed as Typed, which leads to Target(), meets a full volume at
  // the client: it fails and takes away what it made, the folder above Target() too; the next
  // attempt, into the same folder without a desktop icon, succeeds.
  void FailOnceThenInstall(const String& Typed) {
    RefuseWritingOnce(u"exe/KALVO_CLIENT.exe");
    Fill(Typed, LibPath(Programs()));
    ClickInstall();
    ExpectFailedAndUndone(ClientDiskFull, Target());
    EXPECT_FALSE(fs::exists(Target().parent_path())) << "nor the folder made above it";

    Dialogs.Shown.clear();
    Dialogs.Answers = {u"No"};
    ClickInstall();
    EXPECT_EQ(Texts(), (std::vector<String>{u"Creare un icona sul desktop?", SuccessText}));
  }

  // "Esci" still ends the program.
  void ExpectExitWorks() {
    SendMessageW(H(*Form->v_esci), BM_CLICK, 0, 0);
    EXPECT_TRUE(Application().Terminated());
    EXPECT_FALSE(Form->Visible());
  }

  test::TempDir Root;
  // A temporary folder of this test's own, so that what the installer leaves there is visible.
  test::TScopedTempFolder TempFolder{Root.Path() / "tmp"};
};

#if KALVO_INSTALL_CASE == 3
// The payload this executable carries.
std::string CarriedPayload() {
  HRSRC Info = FindResourceW(nullptr, L"KALVO", L"ZIP");
  HGLOBAL Data = Info ? LoadResource(nullptr, Info) : nullptr;
  const void* Bytes = Data ? LockResource(Data) : nullptr;
  if (Bytes == nullptr) {
    ADD_FAILURE() << "no payload resource";
    return {};
  }
  return std::string(static_cast<const char*>(Bytes), SizeofResource(nullptr, Info));
}

// Where the installer's test of a payload zipped with another password stops: entries are tested
// in directory order, so at the first encrypted one. Its header refuses the installer's password,
// except once in 256 payloads, when the password passes the one-byte check and the entry fails
// on its data instead. Which of the two it is comes from the tests' own cipher.
struct TFirstEncrypted {
  std::string Name;
  bool Refused = true;
};
TFirstEncrypted FirstEncrypted(const std::string& Zip, std::string_view Password) {
  try {
    const size_t End = Zip.rfind(std::string("PK\x05\x06", 4));
    if (End == std::string::npos) throw std::out_of_range("no end of central directory record");
    const uint16_t Count = test::LE16(Zip, End + 10);
    size_t At = test::LE32(Zip, End + 16);
    for (uint16_t I = 0; I < Count; ++I) {
      const uint16_t NameSize = test::LE16(Zip, At + 28);
      if ((test::LE16(Zip, At + 8) & 1) != 0)
        return {Zip.substr(At + 46, NameSize),
                !test::PasswordPassesHeader(Zip, test::LE32(Zip, At + 42), test::LE32(Zip, At + 16), Password)};
      At += 46 + NameSize + test::LE16(Zip, At + 30) + test::LE16(Zip, At + 32);
    }
    ADD_FAILURE() << "no encrypted entry in the payload";
  } catch (const std::out_of_range& E) {
    ADD_FAILURE() << "unreadable payload: " << E.what();
  }
  return {};
}
#endif

#if KALVO_INSTALL_CASE == 0

const wchar_t* W(const String& S) { return reinterpret_cast<const wchar_t*>(S.c_str()); }

String Profile(const fs::path& File, const wchar_t* Section, const wchar_t* Key) {
  wchar_t Value[1024];
  const DWORD Length = GetPrivateProfileStringW(Section, Key, L"\x01missing", Value, 1024, File.wstring().c_str());
  return String(reinterpret_cast<const char16_t*>(Value), Length);
}

fs::path SampleTree() { return test::HostFolder(KALVO_SAMPLE_TREE); }

String DesktopLink() { return GetDesktopFolder() + u"\\KALVO_CLIENT.lnk"; }

// Every folder and file of the sample tree is installed; every file but the configuration keeps
// its bytes.
void ExpectTreeInstalled(const fs::path& Target) {
  int Files = 0;
  for (const auto& Entry : fs::recursive_directory_iterator(SampleTree())) {
    const fs::path Relative = fs::relative(Entry.path(), SampleTree());
    SCOPED_TRACE(Relative.string());
    if (Entry.is_directory()) {
      EXPECT_TRUE(fs::is_directory(Target / Relative));
      continue;
    }
    ASSERT_TRUE(fs::is_regular_file(Target / Relative));
    ++Files;
    if (Relative != fs::path("exe") / "kalvo.cfg") {
      EXPECT_EQ(ReadFileBytes(Target / Relative), ReadFileBytes(Entry.path()));
    }
  }
  EXPECT_GE(Files, 3);
  for (const char* Folder : {"email", "esporta", "exe", "stampe", "temp"}) EXPECT_TRUE(fs::is_directory(Target / Folder)) << Folder;
}

TEST_F(Install, InstallsTheTreeWritesTheConfigurationAndOffersTheShortcut) {
  DeleteFileW(W(DesktopLink()));
  // Typed without the closing "\" on either folder.
  Fill(LibPath(Target()), LibPath(Programs()));
  ClickInstall();

  const String InstallText = LibPath(Target()) + u"\\";
  const String ProgramsText = LibPath(Programs()) + u"\\";
  EXPECT_EQ(Form->v_cartella_installazione->Text(), InstallText);
  EXPECT_EQ(Form->v_cartella_programmi->Text(), ProgramsText);
  ASSERT_EQ(Dialogs.Shown.size(), 2u) << StringToUtf8(Dialogs.Shown.empty() ? String() : Dialogs.Shown[0].Text);
  EXPECT_EQ(Dialogs.Shown[0].Text, u"Creare un icona sul desktop?");
  EXPECT_EQ(Dialogs.Shown[0].Buttons, (std::vector<String>{u"Sì", u"No"}));
  EXPECT_EQ(Dialogs.Shown[0].DefaultButton, 0) << "Enter answers Yes";
  EXPECT_EQ(Dialogs.Shown[1].Text, SuccessText);
  ExpectState(Installed);

  ExpectTreeInstalled(Target());
  const fs::path Config = Target() / "exe" / "kalvo.cfg";
  struct Entry {
    const wchar_t* Section;
    const wchar_t* Key;
    String Value;
  };
  const Entry Entries[] = {
      {L"gestione archivi", L"server", u"192.168.1.10"},
      {L"gestione archivi", L"server_porta", u"3306"},
      {L"gestione archivi", L"cartella_bitmap", ProgramsText + u"bmp"},
      {L"gestione archivi", L"cartella_report", ProgramsText},
      {L"gestione archivi", L"cartella_documenti", ProgramsText},
      {L"gestione archivi", L"cartella_email", ProgramsText},
      {L"funzioni varie", L"cartella_exe", ProgramsText + u"exe\\"},
      // What the payload's file holds besides stays.
      {L"gestione archivi", L"database", u"kalvo"},
      {L"gestione archivi", L"utente", u"kalvo_client"},
      {L"funzioni varie", L"lingua", u"it"},
      {L"stampa", L"anteprima", u"1"},
  };
  for (const auto& E : Entries) EXPECT_EQ(Profile(Config, E.Section, E.Key), E.Value) << fs::path(E.Key).string();
  EXPECT_NE(ReadFileBytes(Config).find("; Configurazione di KALVO_CLIENT."), std::string::npos) << "comments stay";

  const TShellLinkInfo Link = ReadShellLink(DesktopLink());
  DeleteFileW(W(DesktopLink()));
  EXPECT_EQ(Link.Path, InstallText + u"exe\\KALVO_CLIENT.exe");
  EXPECT_EQ(Link.WorkingDirectory, InstallText + u"exe\\");
  EXPECT_TRUE(fs::is_regular_file(fs::path(Link.Path.begin(), Link.Path.end())));

  ExpectNoTemporaryArchive();
  ExpectPasswordNowhere();

  // "Verifica" runs the installed client hidden in its exe folder and returns when it has ended.
  const fs::path Record = Target() / "exe" / "kalvo_client_verifica.txt";
  SendMessageW(H(*Form->v_verifica), BM_CLICK, 0, 0);
  ASSERT_TRUE(fs::exists(Record)) << "the click returns only after the client ended";
  EXPECT_EQ(Profile(Record, L"verifica", L"finestra"), u"nascosta");
  EXPECT_EQ(Profile(Record, L"verifica", L"cartella_avvio"), InstallText + u"exe");
  EXPECT_EQ(Profile(Record, L"verifica", L"configurazione"), u"letta");
  EXPECT_EQ(Profile(Record, L"verifica", L"server"), u"192.168.1.10");
  EXPECT_EQ(Profile(Record, L"verifica", L"cartella_exe"), ProgramsText + u"exe\\");
  EXPECT_EQ(Form->lancio->ExitCode(), 0u);
  EXPECT_FALSE(Form->lancio->Running());
  EXPECT_TRUE(Form->v_verifica->Enabled());
  EXPECT_EQ(Dialogs.Shown.size(), 2u);
}

TEST_F(Install, AnsweringNoSkipsTheShortcutAndEmptyServerFieldsAreWrittenEmpty) {
  DeleteFileW(W(DesktopLink()));
  Fill(LibPath(Target()) + u"\\", LibPath(Programs()) + u"\\", u"", u"");
  Dialogs.Answers = {u"No"};
  ClickInstall();
  ASSERT_EQ(Texts(), (std::vector<String>{u"Creare un icona sul desktop?", SuccessText}));
  EXPECT_FALSE(fs::exists(fs::path(DesktopLink())));
  const fs::path Config = Target() / "exe" / "kalvo.cfg";
  EXPECT_EQ(Profile(Config, L"gestione archivi", L"server"), u"");
  EXPECT_EQ(Profile(Config, L"gestione archivi", L"server_porta"), u"");
  ExpectState(Installed);
}

// The window after an installation into the default folder, for people to look at.
TEST_F(Install, WritesAScreenshotOfTheInstalledWindow) {
  const fs::path Default("C:\\kalvo_client");
  const fs::path Server("C:\\kalvo_server\\Programma_KALVO");
  fs::remove_all(Default);
  fs::remove_all(Server.parent_path());
  fs::create_directories(Server);
  Form->v_cartella_programmi->SetText(u"C:\\kalvo_server\\Programma_KALVO");
  Form->v_server->SetText(u"192.168.1.10");
  Form->v_porta->SetText(u"3306");
  Dialogs.Answers = {u"No"};
  ClickInstall();
  EXPECT_TRUE(ShowedSuccess());
  ExpectState(Installed);
  test::WriteWindowScreenshot(*Form, "installed-window.png");
  fs::remove_all(Default);
  fs::remove_all(Server.parent_path());
}

// While the payload is tested and unpacked its copy sits in a new folder under the user's
// temporary folder, and no one can write to it or delete it; readers are let in.
TEST_F(Install, TheTemporaryArchiveIsPrivateAndHeld) {
  Fill(LibPath(Target()), LibPath(Programs()));
  Dialogs.Answers = {u"No"};
  int Checked = 0;
  const auto Original = Form->unzipper->OnConfirmProcessItem;
  Form->unzipper->OnConfirmProcessItem = [&](TObject* Sender, TZpArchiveItem* Item, TZpProcessType Type, bool& Confirm) {
    if (Original) Original(Sender, Item, Type, Confirm);
    if (Checked++) return;
    std::vector<fs::path> Folders{fs::directory_iterator(Temp()), fs::directory_iterator()};
    ASSERT_EQ(Folders.size(), 1u);
    EXPECT_EQ(Folders[0].filename().string().rfind("kalvo_setup_", 0), 0u);
    const fs::path Archive = Folders[0] / "temporary_kalvo.zip";
    ASSERT_TRUE(fs::is_regular_file(Archive));
    HANDLE Writer = CreateFileW(Archive.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(Writer, INVALID_HANDLE_VALUE) << "nobody else may write to it";
    if (Writer != INVALID_HANDLE_VALUE) CloseHandle(Writer);
    EXPECT_FALSE(DeleteFileW(Archive.wstring().c_str())) << "nor delete it";
    HANDLE Reader = CreateFileW(Archive.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(Reader, INVALID_HANDLE_VALUE) << "reading is allowed";
    if (Reader != INVALID_HANDLE_VALUE) CloseHandle(Reader);
  };
  ClickInstall();
  EXPECT_GT(Checked, 0);
  EXPECT_TRUE(ShowedSuccess());
  ExpectNoTemporaryArchive();
}

// An entry that cannot be written ends the installation as failed, with its name; the INI is not
// touched, the success message never appears, and what the installation extracted goes again.
// The folder someone else put in its way is not the installation's and stays, with the folders
// that hold it.
TEST_F(Install, AnEntryThatCannotBeExtractedFailsTheInstallation) {
  Fill(LibPath(Target()), LibPath(Programs()));
  const auto Original = Form->unzipper->OnConfirmProcessItem;
  Form->unzipper->OnConfirmProcessItem = [&](TObject* Sender, TZpArchiveItem* Item, TZpProcessType Type, bool& Confirm) {
    if (Original) Original(Sender, Item, Type, Confirm);
    // A folder where the file has to go.
    if (Item->FileName() == u"exe/kalvo.cfg") fs::create_directories(Target() / "exe" / "kalvo.cfg");
  };
  ClickInstall();
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].Text.rfind(FailurePrefix + u"il file [exe\\kalvo.cfg] non è stato estratto: ", 0), 0u)
      << StringToUtf8(Dialogs.Shown[0].Text);
  EXPECT_EQ(Dialogs.Shown[0].Icon, TDialogIcon::Error);
  EXPECT_FALSE(ShowedSuccess());
  ExpectState(Ready);
  ExpectNoTemporaryArchive();
  EXPECT_FALSE(fs::exists(Target() / "exe" / "KALVO_CLIENT.exe")) << "what was extracted goes";
  EXPECT_FALSE(fs::exists(Target() / "email"));
  EXPECT_TRUE(fs::is_directory(Target() / "exe" / "kalvo.cfg")) << "what someone else made stays";
  ExpectExitWorks();
}

// The longest path of the payload under the installation folder must fit the Windows calls the
// installer makes without the long-path prefix: files and the profile API and the shell link take
// MAX_PATH less the NUL (259), CreateDirectoryW leaves room for an 8.3 name (247). A folder beyond
// that is refused before anything is made; one exactly at it installs, its client, configuration
// and shortcut whole.
TEST_F(Install, AFolderTooLongForThePayloadIsRefusedBeforeAnythingIsMade) {
  size_t Longest = 259 - String(u"exe\\KALVO_CLIENT.exe").size();
  for (const auto& Entry : fs::recursive_directory_iterator(SampleTree())) {
    const size_t Length = fs::relative(Entry.path(), SampleTree()).wstring().size();
    Longest = std::min(Longest, (Entry.is_directory() ? 247 : 259) - Length);
  }
  // A folder of Length characters with its closing "\", in segments of 100.
  const auto FolderOfLength = [&](size_t Length) {
    const String Base = LibPath(Root.Path() / "lungo") + u"\\";
    String Rest(Length - Base.size() - 1, u'k');
    for (size_t At = 100; At + 1 < Rest.size(); At += 101) Rest[At] = u'\\';
    return Base + Rest + u"\\";
  };
  for (const size_t Length : {size_t{293}, Longest + 1}) {
    SCOPED_TRACE(Length);
    Dialogs.Shown.clear();
    const String Folder = FolderOfLength(Length);
    ASSERT_EQ(Folder.size(), Length);
    Fill(Folder, LibPath(Programs()));
    ClickInstall();
    EXPECT_EQ(Texts(), std::vector<String>{u"la cartella [" + Folder + u"] ha un percorso troppo lungo: al massimo " +
                                           IntToStr(static_cast<int64_t>(Longest)) + u" caratteri"});
    ExpectState(Ready);
    EXPECT_FALSE(fs::exists(Root.Path() / "lungo")) << "nothing is made";
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "kalvo.cfg")) << "no value went astray";

  Dialogs.Shown.clear();
  DeleteFileW(W(DesktopLink()));
  const String Folder = FolderOfLength(Longest);
  Fill(Folder, LibPath(Programs()));
  ClickInstall();
  ASSERT_EQ(Texts(), (std::vector<String>{u"Creare un icona sul desktop?", SuccessText}));
  ExpectState(Installed);
  EXPECT_EQ(Profile(fs::path(Folder.begin(), Folder.end()) / "exe" / "kalvo.cfg", L"gestione archivi", L"server"),
            u"192.168.1.10");
  const TShellLinkInfo Link = ReadShellLink(DesktopLink());
  DeleteFileW(W(DesktopLink()));
  EXPECT_EQ(Link.Path, Folder + u"exe\\KALVO_CLIENT.exe");
  EXPECT_EQ(Link.Path.size(), 259u);
}

// The small drive of this run (KALVO_SMALL_DRIVE), its root with the closing "\" in Root; the
// test is skipped where there is none.
void SmallDrive(String& DriveRoot) {
  const char* Drive = std::getenv("KALVO_SMALL_DRIVE");
  if (Drive == nullptr || *Drive == 0) GTEST_SKIP() << "no small drive set up for this run (KALVO_SMALL_DRIVE)";
  DriveRoot = String(Drive, Drive + std::strlen(Drive)) + u"\\";
  if (GetDriveTypeW(W(DriveRoot)) == DRIVE_NO_ROOT_DIR)
    GTEST_SKIP() << "no drive " << Drive << ": this machine allows no mount (the refused-write test stands in)";
  ULARGE_INTEGER Available{}, Total{}, Free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(W(DriveRoot), &Available, &Total, &Free));
  ASSERT_LT(Total.QuadPart, fs::file_size(SampleTree() / "exe" / "KALVO_CLIENT.exe")) << "the drive is not small";
}

// The names at the top of a drive. The C++ library cannot look at a drive's root under Wine; the
// system can.
std::vector<std::wstring> DriveHolds(const String& DriveRoot) {
  WIN32_FIND_DATAW Found;
  HANDLE Search = FindFirstFileW(W(DriveRoot + u"*"), &Found);
  std::vector<std::wstring> Names;
  for (BOOL More = Search != INVALID_HANDLE_VALUE; More; More = FindNextFileW(Search, &Found))
    if (std::wstring(Found.cFileName) != L"." && std::wstring(Found.cFileName) != L"..") Names.push_back(Found.cFileName);
  if (Search != INVALID_HANDLE_VALUE) FindClose(Search);
  return Names;
}

// Another program's file of Size bytes on the drive; empty when it could not be written.
std::string PutTheirFile(const String& File, size_t Size) {
  const std::string Bytes(Size, 'a');
  HANDLE Handle = CreateFileW(W(File), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) return {};
  DWORD Written = 0;
  WriteFile(Handle, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr);
  CloseHandle(Handle);
  return Written == Size ? Bytes : std::string();
}

// A drive too small for the payload: the unpacking fails on the entry that does not fit, the
// message says so, and the drive is left as it was found, also with another program's file on it,
// which stays. The drive takes the client's first writes whole and then only part of one, and
// refuses the rest when it is offered again: that must read as a full disk too.
TEST_F(Install, AFullDriveEndsWithTheMessageAndLeavesTheDriveAsItWas) {
  String DriveRoot;
  SmallDrive(DriveRoot);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(DriveHolds(DriveRoot).empty());

  const String Theirs = DriveRoot + u"altro.dat";
  std::string TheirBytes;
  for (const bool WithTheirFile : {false, true}) {
    SCOPED_TRACE(WithTheirFile ? "another program's file on the drive" : "empty drive");
    Dialogs.Shown.clear();
    if (WithTheirFile) {
      TheirBytes = PutTheirFile(Theirs, 9000);
      ASSERT_FALSE(TheirBytes.empty());
    }
    Fill(DriveRoot + u"kalvo_client", LibPath(Programs()));
    ClickInstall();
    ExpectFailedAndUndone(ClientDiskFull, fs::path(W(DriveRoot + u"kalvo_client")));
    EXPECT_EQ(DriveHolds(DriveRoot), WithTheirFile ? std::vector<std::wstring>{L"altro.dat"} : std::vector<std::wstring>{})
        << "the drive is left as it was found";
  }
  EXPECT_EQ(ReadFileBytes(fs::path(W(Theirs))), TheirBytes);
  DeleteFileW(W(Theirs));
}

// The payload's copy goes to the temporary folder first, whose drive may be the full one: the
// message names the copy and says the disk is full, and nothing stays on either drive.
TEST_F(Install, AFullTemporaryDriveEndsWithTheMessage) {
  String DriveRoot;
  SmallDrive(DriveRoot);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(DriveHolds(DriveRoot).empty());
  // What is left of the drive cannot hold the payload's copy.
  const String Theirs = DriveRoot + u"altro.dat";
  ULARGE_INTEGER Available{}, Total{}, Free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(W(DriveRoot), &Available, &Total, &Free));
  const std::string TheirBytes = PutTheirFile(Theirs, static_cast<size_t>(Available.QuadPart) - 100000);
  ASSERT_FALSE(TheirBytes.empty());
  {
    const String DriveTemp = DriveRoot + u"tmp";
    ASSERT_TRUE(CreateDirectoryW(W(DriveTemp), nullptr));
    test::TScopedTempFolder OnTheDrive{fs::path(W(DriveTemp))};
    Fill(LibPath(Target()), LibPath(Programs()));
    ClickInstall();
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    const String& Text = Dialogs.Shown[0].Text;
    const String Start = FailurePrefix + u"il file [" + DriveTemp + u"\\";
    const String End = u"\\temporary_kalvo.zip] non è stato scritto: il disco è pieno";
    EXPECT_EQ(Text.rfind(Start, 0), 0u) << StringToUtf8(Text);
    EXPECT_TRUE(Text.size() > End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0)
        << StringToUtf8(Text);
    ExpectState(Ready);
    EXPECT_FALSE(fs::exists(Target().parent_path())) << "nothing of the installation is left";
    EXPECT_TRUE(RemoveDirectoryW(W(DriveTemp))) << "the private folder and its copy are gone";
  }
  EXPECT_EQ(DriveHolds(DriveRoot), std::vector<std::wstring>{L"altro.dat"});
  EXPECT_EQ(ReadFileBytes(fs::path(W(Theirs))), TheirBytes);
  DeleteFileW(W(Theirs));
}

// The same where no drive can be mounted: the volume refuses a write of the client. The user can
// try again at once, into the same folder.
TEST_F(Install, AWriteTheVolumeRefusesEndsWithTheMessageAndTheNextAttemptInstalls) {
  FailOnceThenInstall(LibPath(Target()));
  ExpectState(Installed);
  ExpectTreeInstalled(Target());
}

// A folder typed with ".." names one place: the installation goes there, and no folder of the
// path before the ".." is made, by a failed attempt or by the next one.
TEST_F(Install, AFolderTypedWithDotsMakesNothingBesideIt) {
  FailOnceThenInstall(LibPath(Root.Path()) + u"\\Programmi\\via\\..\\kalvo_client");
  ExpectTreeInstalled(Target());
  EXPECT_FALSE(fs::exists(Target().parent_path() / "via"));
}

// Runs a program of the host with Args; Wine cannot wait for such a process, so Done tells when
// it has done its work (given up after 10 s).
void RunOnTheHost(const std::wstring& Program, const std::vector<std::string>& Args, const std::function<bool()>& Done) {
  std::wstring Line = L"\"" + Program + L"\"";
  for (const std::string& Arg : Args) Line += L" \"" + fs::path(Arg).wstring() + L"\"";
  STARTUPINFOW Startup{};
  Startup.cb = sizeof(Startup);
  PROCESS_INFORMATION Process{};
  if (!CreateProcessW(Program.c_str(), Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Process)) return;
  CloseHandle(Process.hThread);
  CloseHandle(Process.hProcess);
  for (int Waited = 0; Waited < 200 && !Done(); ++Waited) Sleep(50);
}

// The host's name of Path under Wine; empty elsewhere.
std::string HostNameOf(const fs::path& Path) {
  using TUnixName = char*(CDECL*)(LPCWSTR);
  const auto UnixName = reinterpret_cast<TUnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  char* Name = UnixName ? UnixName(Path.wstring().c_str()) : nullptr;
  if (Name == nullptr) return {};
  std::string Result(Name);
  HeapFree(GetProcessHeap(), 0, Name);
  return Result;
}

bool IsLink(const fs::path& Path) {
  const DWORD Attributes = GetFileAttributesW(Path.wstring().c_str());
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A link at Link to the folder Target, made as another program would: by the system where it makes
// them, under Wine (which answers success and makes none) by the host's ln. True when Link is one.
bool PutLink(const fs::path& Link, const fs::path& Target) {
  CreateSymbolicLinkW(Link.wstring().c_str(), Target.wstring().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  if (!IsLink(Link) && !HostNameOf(Link).empty())
    RunOnTheHost(L"Z:\\bin\\ln", {"-s", HostNameOf(Target), HostNameOf(Link)}, [&] { return IsLink(Link); });
  return IsLink(Link);
}

// Removes the link itself, never what it leads to (which Wine's RemoveDirectoryW would remove).
void RemoveLink(const fs::path& Link) {
  if (HostNameOf(Link).empty())
    RemoveDirectoryW(Link.wstring().c_str());
  else
    RunOnTheHost(L"Z:\\bin\\rm", {HostNameOf(Link)}, [&] {
      // The folder's listing, which holds a link also when what it leads to is gone.
      WIN32_FIND_DATAW Found;
      const HANDLE Search = FindFirstFileW(Link.wstring().c_str(), &Found);
      if (Search == INVALID_HANDLE_VALUE) return true;
      FindClose(Search);
      return false;
    });
}

// Another program swaps a folder the installation made for a link to a folder of its own that
// holds files of the same names: the failed installation's undoing removes nothing through it,
// and what it reaches without the link still goes.
TEST_F(Install, AFailedInstallationRemovesNothingThroughALinkPutIntoItsFolder) {
  const fs::path Theirs = Root.Path() / "altrui";
  fs::create_directories(Theirs);
  const bool CanLink = PutLink(Root.Path() / "prova", Theirs);
  RemoveLink(Root.Path() / "prova");
  if (!CanLink) GTEST_SKIP() << "no link can be made here";
  std::ofstream(Theirs / "KALVO_CLIENT.exe") << "loro";
  std::ofstream(Theirs / "kalvo.cfg") << "loro";

  const fs::path Exe = Target() / "exe";
  bool Swapped = false;
  RefuseWritingOnce(u"stampe/LEGGIMI.txt", [&] {
    ASSERT_TRUE(MoveFileW(Exe.wstring().c_str(), (Root.Path() / "spostata").wstring().c_str()));
    Swapped = PutLink(Exe, Theirs);
  });
  Fill(LibPath(Target()), LibPath(Programs()));
  ClickInstall();
  if (Swapped) RemoveLink(Exe);
  ASSERT_TRUE(Swapped);
  EXPECT_EQ(Texts(), std::vector<String>{FailurePrefix + u"il file [stampe\\LEGGIMI.txt] non è stato estratto: il disco è pieno"});
  ExpectState(Ready);
  EXPECT_EQ(ReadFileBytes(Theirs / "KALVO_CLIENT.exe"), "loro") << "nothing goes through the link";
  EXPECT_EQ(ReadFileBytes(Theirs / "kalvo.cfg"), "loro");
  EXPECT_FALSE(fs::exists(Target() / "stampe"));
  EXPECT_FALSE(fs::exists(Target() / "email"));
}

// Every value written into kalvo.cfg is read back as the profile API reads it (without the blanks
// and the quotes around it): one the file did not take fails the installation. The payload's
// kalvo.cfg is an ANSI file, and a server folder whose name the ANSI code page lacks does not fit.
TEST_F(Install, AValueTheConfigurationDidNotTakeFailsTheInstallation) {
  const fs::path Foreign = Root.Path() / "server" / L"\u7a0b\u5e8f";
  fs::create_directories(Foreign);
  {
    const fs::path Scratch = Root.Path() / "prova.ini";
    std::ofstream(Scratch) << "[a]\r\nb=\r\n";
    WritePrivateProfileStringW(L"a", L"b", Foreign.wstring().c_str(), Scratch.wstring().c_str());
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, Scratch.wstring().c_str());
    const bool Kept = Profile(Scratch, L"a", L"b") == LibPath(Foreign);
    fs::remove(Scratch);
    if (Kept) GTEST_SKIP() << "this system's ANSI code page holds the folder's name";
  }
  Fill(LibPath(Target()), LibPath(Foreign), u"  \"192.168.1.10\"");
  ClickInstall();
  ExpectFailedAndUndone(NotConfigured(LibPath(Target()) + u"\\exe\\kalvo.cfg", u"cartella_bitmap"), Target());

  // Blanks and quotes around a value are the profile API's to drop: that value landed.
  Dialogs.Shown.clear();
  Dialogs.Answers = {u"No"};
  Fill(LibPath(Target()), LibPath(Programs()), u"  \"192.168.1.10\"", u"'3306'");
  ClickInstall();
  EXPECT_EQ(Texts(), (std::vector<String>{u"Creare un icona sul desktop?", SuccessText}));
  EXPECT_EQ(Profile(Target() / "exe" / "kalvo.cfg", L"gestione archivi", L"server"), u"192.168.1.10");
  EXPECT_EQ(Profile(Target() / "exe" / "kalvo.cfg", L"gestione archivi", L"server_porta"), u"3306");
}

// The shortcut is read back too: one that does not point at the installed client fails the
// installation and goes with the rest; a shortcut of the user's that it replaced comes back. Wine's shell link keeps its target in the ANSI code page,
// so an installation folder whose name that lacks gives such a shortcut there.
TEST_F(Install, AShortcutThatDoesNotPointAtTheClientFailsTheInstallation) {
  const fs::path Foreign = Root.Path() / L"\u5ba2\u6237";
  {
    const String Scratch = LibPath(Root.Path() / "prova.lnk");
    const String Client = LibPath(Foreign / "exe" / "KALVO_CLIENT.exe");
    ASSERT_TRUE(SaveShellLink(Scratch, {Client, LibPath(Foreign / "exe") + u"\\", u"prova"}));
    const bool Kept = ReadShellLink(Scratch).Path == Client;
    DeleteFileW(W(Scratch));
    if (Kept) GTEST_SKIP() << "this system's shell link keeps the folder's name";
  }
  // The user's own shortcut of that name, which the installation replaces.
  const String Theirs = LibPath(Root.Path() / "loro.lnk");
  ASSERT_TRUE(SaveShellLink(Theirs, {u"C:\\altro\\KALVO_CLIENT.exe", u"C:\\altro\\", u"il loro collegamento"}));
  const fs::path Link(W(DesktopLink()));
  const String Folder = LibPath(Foreign) + u"\\";
  for (const bool HadOne : {false, true}) {
    SCOPED_TRACE(HadOne ? "the user had a shortcut of that name" : "no shortcut before");
    Dialogs.Shown.clear();
    DeleteFileW(W(DesktopLink()));
    if (HadOne) {
      ASSERT_TRUE(CopyFileW(W(Theirs), W(DesktopLink()), TRUE));
    }
    Fill(Folder, LibPath(Programs()));
    ClickInstall();
    ASSERT_EQ(Dialogs.Shown.size(), 2u);
    EXPECT_EQ(Dialogs.Shown[0].Text, u"Creare un icona sul desktop?");
    Dialogs.Shown.erase(Dialogs.Shown.begin());
    ExpectFailedAndUndone(u"l'icona sul desktop non punta a [" + Folder + u"exe\\KALVO_CLIENT.exe]", Foreign);
    if (HadOne) {
      EXPECT_EQ(ReadFileBytes(Link), ReadFileBytes(fs::path(W(Theirs)))) << "the user's shortcut is back";
    } else {
      EXPECT_FALSE(fs::exists(Link)) << "the shortcut goes too";
    }
  }
  DeleteFileW(W(DesktopLink()));
}

// A shortcut that cannot be saved is reported; the client is installed all the same.
TEST_F(Install, AFailedShortcutIsReportedAndTheInstallationStands) {
  const String Link = DesktopLink();
  const fs::path Blocker(Link.begin(), Link.end());
  DeleteFileW(W(DesktopLink()));
  fs::create_directory(Blocker);  // a folder holds the link's name
  Fill(LibPath(Target()), LibPath(Programs()));
  ClickInstall();
  fs::remove(Blocker);
  ASSERT_EQ(Texts(), (std::vector<String>{u"Creare un icona sul desktop?",
                                          u"icona sul desktop non creata: Error creating desktop icon.", SuccessText}));
  EXPECT_EQ(Dialogs.Shown[1].Icon, TDialogIcon::Warning);
  ExpectState(Installed);
  ExpectNoTemporaryArchive();
}

// The checks: each failed one is a plain message, the window stays ready, nothing is unpacked, and
// an installation folder the click created is gone again.
TEST_F(Install, FailedChecksShowTheirMessagesAndLeaveTheWindowReady) {
  const fs::path Existing = Root.Path() / "esistente";
  fs::create_directories(Existing);
  std::ofstream(Existing / "dati.txt") << "dati";
  const fs::path AFile = Root.Path() / "un_file";
  std::ofstream(AFile) << "x";
  struct Case {
    const char* Name;
    String Install;
    String Programs;
    std::vector<String> Messages;
  };
  const String New = LibPath(Target()) + u"\\";
  const String ProgramsText = LibPath(Programs()) + u"\\";
  const String Missing = LibPath(Root.Path() / "manca") + u"\\";
  const Case Cases[] = {
      {"installation folder exists", LibPath(Existing), ProgramsText, {u"la cartella [" + LibPath(Existing) + u"\\] non deve esistere"}},
      {"server folder missing", New, Missing, {u"la cartella [" + Missing + u"] non esiste"}},
      {"server folder empty", New, u"", {u"la cartella [] non esiste"}},
      {"installation folder is a file", LibPath(AFile), ProgramsText, {u"la cartella [" + LibPath(AFile) + u"\\] non è stata creata"}},
      {"two failures in order",
       LibPath(Existing) + u"\\",
       Missing,
       {u"la cartella [" + LibPath(Existing) + u"\\] non deve esistere", u"la cartella [" + Missing + u"] non esiste"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Dialogs.Shown.clear();
    Fill(C.Install, C.Programs);
    ClickInstall();
    EXPECT_EQ(Texts(), C.Messages);
    for (const auto& D : Dialogs.Shown) {
      EXPECT_EQ(D.Buttons, std::vector<String>{u"OK"});
      EXPECT_EQ(D.Icon, TDialogIcon::None);
      EXPECT_EQ(D.X, -1);
      EXPECT_EQ(D.Y, -1);
    }
    ExpectState(Ready);
    EXPECT_FALSE(fs::exists(Target())) << "the folder the click created is removed again";
    EXPECT_FALSE(fs::exists(Target().parent_path())) << "and so is its new parent";
    EXPECT_EQ(ReadFileBytes(Existing / "dati.txt"), "dati") << "an existing folder is left alone";
    EXPECT_TRUE(fs::is_regular_file(AFile));
  }
  ExpectNoTemporaryArchive();

  // Corrected, the next click installs.
  Dialogs.Shown.clear();
  Dialogs.Answers = {u"No"};
  Fill(New, ProgramsText);
  ClickInstall();
  EXPECT_EQ(Texts(), (std::vector<String>{u"Creare un icona sul desktop?", SuccessText}));
  ExpectState(Installed);
}

// An empty or malformed installation folder raises from the folder creation: the failure reaches
// the application's handler with the runtime's message, before any check message.
TEST_F(Install, AnInvalidInstallationFolderEndsTheClickBeforeAnyCheck) {
  wchar_t NoDrive = 0;
  for (wchar_t Letter = L'Q'; Letter <= L'Y' && !NoDrive; ++Letter) {
    const wchar_t DriveRoot[] = {Letter, L':', L'\\', 0};
    if (GetDriveTypeW(DriveRoot) == DRIVE_NO_ROOT_DIR) NoDrive = Letter;
  }
  ASSERT_NE(NoDrive, 0) << "every drive letter from Q to Y is taken";
  struct Case {
    const char* Name;
    String Install;
    String Message;
  };
  const Case Cases[] = {
      {"empty", u"", u"Path is empty"},
      {"invalid character", LibPath(Root.Path()) + u"\\kal|vo", u"Invalid characters in path"},
      {"colon inside", LibPath(Root.Path()) + u"\\kalvo:client", u"The path format is not supported"},
      {"missing drive", String(1, static_cast<char16_t>(NoDrive)) + u":\\kalvo_client", u"The drive cannot be found"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Dialogs.Shown.clear();
    Fill(C.Install, LibPath(Programs()));
    ClickInstall();
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Text, C.Message);
    EXPECT_EQ(Dialogs.Shown[0].Icon, TDialogIcon::Error);
    ExpectState(Ready);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(Root.Path()), fs::directory_iterator()), 2) << "only tmp and server";
  ExpectNoTemporaryArchive();
}

#elif KALVO_INSTALL_CASE == 4

// A payload whose kalvo.cfg is read-only: the installer's values cannot go in, which fails the
// installation where the system honours the attribute (Wine run as root writes such a file).
TEST_F(Install, AReadOnlyConfigurationFailsTheInstallation) {
  {
    const fs::path Probe = Root.Path() / "sola_lettura.txt";
    std::ofstream(Probe) << "x";
    SetFileAttributesW(Probe.wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE Writer = CreateFileW(Probe.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool Honoured = Writer == INVALID_HANDLE_VALUE;
    if (!Honoured) CloseHandle(Writer);
    SetFileAttributesW(Probe.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(Probe);
    if (!Honoured) GTEST_SKIP() << "this system lets a read-only file be written (Wine run as root)";
  }
  Fill(LibPath(Target()), LibPath(Programs()));
  ClickInstall();
  ExpectFailedAndUndone(NotConfigured(LibPath(Target()) + u"\\exe\\kalvo.cfg", u"server"), Target());
}

// What the installation made goes after a failure also when the payload made it read-only.
TEST_F(Install, AFailedInstallationRemovesTheReadOnlyFilesItMade) {
  const fs::path Config = Target() / "exe" / "kalvo.cfg";
  RefuseWritingOnce(u"stampe/LEGGIMI.txt", [&] {
    EXPECT_NE(GetFileAttributesW(Config.wstring().c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "kalvo.cfg is read-only";
  });
  Fill(LibPath(Target()), LibPath(Programs()));
  ClickInstall();
  ExpectFailedAndUndone(u"il file [stampe\\LEGGIMI.txt] non è stato estratto: il disco è pieno", Target());
}

#else

// A payload that fails its test: a message that names the entry, no success message, no
// configuration written, nothing left in the temporary folder, the emptied installation folder
// removed, and the window ready for another attempt, which finds no folder in its way.
TEST_F(Install, ABadPayloadFailsAndLeavesTheWindowReady) {
  Fill(LibPath(Target()), LibPath(Programs()));
  for (int Attempt = 1; Attempt <= 2; ++Attempt) {
    SCOPED_TRACE(Attempt);
    Dialogs.Shown.clear();
    ClickInstall();
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    const TDialogRequest& Message = Dialogs.Shown[0];
    EXPECT_EQ(Message.Icon, TDialogIcon::Error);
    EXPECT_EQ(Message.Buttons, std::vector<String>{u"OK"});
    const std::string Text = StringToUtf8(Message.Text);
    EXPECT_EQ(Message.Text.rfind(FailurePrefix, 0), 0u) << Text;
#if KALVO_INSTALL_CASE == 1
    EXPECT_EQ(Message.Text.rfind(FailurePrefix + u"il file [exe\\KALVO_CLIENT.exe] non supera la verifica: ", 0), 0u) << Text;
#elif KALVO_INSTALL_CASE == 2
    EXPECT_EQ(Message.Text, FailurePrefix + u"il file [exe\\KALVO_CLIENT.exe] non supera la verifica: Failed CRC Check");
#else
    TFirstEncrypted Stop = FirstEncrypted(CarriedPayload(), PayloadPassword());
    std::replace(Stop.Name.begin(), Stop.Name.end(), '/', '\\');
    EXPECT_NE(Text.find("il file [" + Stop.Name + "] non supera la verifica: "), std::string::npos) << Text;
    EXPECT_EQ(Text.find("Cannot extract file - invalid password") != std::string::npos, Stop.Refused) << Text;
#endif
    EXPECT_FALSE(ShowedSuccess());
    ExpectState(Ready);
    ExpectNoTemporaryArchive();
    EXPECT_FALSE(fs::exists(Target())) << "nothing was extracted, so the new folder is removed";
  }
  ExpectPasswordNowhere();
  ExpectExitWorks();
}

#endif

}  // namespace
