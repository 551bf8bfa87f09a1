// The installer's main window: the folder and server fields, browse, install, verify and exit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/install_record.h"
#include "app/raizeedit_kalvo.h"
#include "archive/archive.h"
#include "components/unzipper.h"
#include "platform/ui/forms.h"
#include "platform/ui/launcher.h"
#include "platform/ui/private_temp.h"

class TForm1 : public zp::TForm {
public:
  TForm1();
  ~TForm1() override;

  // Components, in the order the window creates them.
  std::unique_ptr<zp::TRzBitBtn> v_installa;
  std::unique_ptr<zp::TRzBitBtn> v_esci;
  std::unique_ptr<zp::TRzLabel> RzLabel1;
  std::unique_ptr<trzedit_kalvo> v_cartella_installazione;
  std::unique_ptr<trzedit_kalvo> v_cartella_programmi;
  std::unique_ptr<zp::TRzLabel> RzLabel2;
  std::unique_ptr<zp::TRzRapidFireButton> v_sfoglia;
  std::unique_ptr<zp::TRzLabel> RzLabel3;
  std::unique_ptr<zp::TZpUnZipper> unzipper;
  std::unique_ptr<zp::TRzLauncher> lancio;
  std::unique_ptr<zp::TRzLabel> RzLabel4;
  std::unique_ptr<trzedit_kalvo> v_server;
  std::unique_ptr<zp::TRzLabel> RzLabel5;
  std::unique_ptr<trzedit_kalvo> v_porta;
  std::unique_ptr<zp::TRzBitBtn> v_verifica;

  void v_installaClick(zp::TObject* Sender);
  void v_sfogliaClick(zp::TObject* Sender);
  void v_esciClick(zp::TObject* Sender);
  void v_verificaClick(zp::TObject* Sender);

private:
  // What the install procedure is doing with the payload, for naming a failed entry.
  enum class TStage : uint8_t { Preparing, Testing, Extracting, Configuring };
  struct TItemFailure {
    zp::String Name;
    TStage Stage;
    zp::TZpErrorClass ErrorClass;
    int32_t ErrorCode;
  };
  // The unzipper's report of an entry that failed its test or its extraction.
  void unzipperProcessItemFailure(zp::TObject* Sender, zp::TZpArchiveItem* Item, zp::TZpProcessType ProcessType,
                                  zp::TZpErrorClass ErrorClass, int32_t ErrorCode);
  // The entry that a failure raised while testing or extracting belongs to, when one is known.
  zp::String CurrentEntryName() const;
  void ShowInstallFailure(const zp::String& What) const;
  // The sentence that names an entry and what became of it: Detail after "il file [Entry] non
  // supera la verifica" while testing, "non è stato estratto" otherwise.
  static zp::String EntryFailure(TStage Stage, const zp::String& Entry, const zp::String& Detail);
  // The payload copied to a private temporary file (Temp), tested and, when every entry passed,
  // unpacked under Install.
  void UnpackPayload(std::unique_ptr<zp::TPrivateTempFile>& Temp, const zp::String& Install);
  // Unpacks the payload and writes the configuration under the hourglass, each value read back;
  // the temporary copy is released and deleted whichever way this ends. Answers what failed,
  // empty on success.
  zp::String InstallPayload(zp::TCursor SavedCursor, const zp::String& Install, const zp::String& Programs);
  // Asks for the desktop icon and makes it on "Yes". An icon that cannot be saved is only a
  // warning; one saved that does not point at the client fails the installation (the answer
  // says so; empty otherwise).
  zp::String OfferDesktopShortcut(const zp::String& Install);
  // The input fields, "Installa" and "Esci": enabled in the ready state, disabled while installing.
  void SetInputEnabled(bool Enabled);

  TStage FStage = TStage::Preparing;
  std::optional<TItemFailure> FFirstItemFailure;
  zp::String FExtractingEntry;
  // What the current installation made.
  TInstallRecord FMade;
};

// The program's main window while it runs.
extern std::unique_ptr<TForm1> Form1;
