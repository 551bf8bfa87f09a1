#include "app/installa.h"

#include "platform/ui/dialogs.h"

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

  v_installa->OnClick = [this](TObject* Sender) { v_installaClick(Sender); };
  v_esci->OnClick = [this](TObject* Sender) { v_esciClick(Sender); };
  v_sfoglia->OnClick = [this](TObject* Sender) { v_sfogliaClick(Sender); };
  v_verifica->OnClick = [this](TObject* Sender) { v_verificaClick(Sender); };
}

TForm1::~TForm1() = default;

void TForm1::v_installaClick(TObject* /*Sender*/) {
  // The install procedure arrives together with the unzipper.
}

void TForm1::v_sfogliaClick(TObject* /*Sender*/) {
  String Folder;
  if (SelectDirectory(u"Cartella server programmi", u"", Folder, sdNewUI, nullptr)) v_cartella_programmi->SetText(Folder);
}

void TForm1::v_esciClick(TObject* /*Sender*/) { Close(); }

void TForm1::v_verificaClick(TObject* /*Sender*/) {
  const TCursor Saved = Screen().Cursor();
  Screen().SetCursor(crHourGlass);
  struct TRestore {
    TCursor Cursor;
    ~TRestore() { Screen().SetCursor(Cursor); }
  } Restore{Saved};
  lancio->SetStartDir(v_cartella_installazione->Text() + u"exe");
  lancio->Launch();
}
