// Win32 backend of the crash reporter.
#include "platform/ui/crash_reporter.h"

#include <windows.h>
#include <shellapi.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>

#include "platform/exceptions.h"
#include "platform/file_names.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"
#include "platform/ui/win32/wide.h"

namespace zp {

using ui::FromWide;
using ui::W;

namespace {

// Converts UTF-8 bytes to a String in two passes. The first MultiByteToWideChar call only measures
// the UTF-16 length, and the second fills a buffer of exactly that size. Empty input returns an
// empty String without calling the system.
String FromUtf8(const std::string& Text) {
  if (Text.empty()) return {};
  int Length = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  std::wstring Wide(static_cast<size_t>(Length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Wide.data(), Length);
  return FromWide(Wide.data(), Wide.size());
}

// Mirror of FromUtf8: it measures the UTF-8 byte count, then converts into a buffer of that size.
// The report file and PercentEncode both work on these bytes.
std::string ToUtf8(const String& Text) {
  if (Text.empty()) return {};
  int Length = WideCharToMultiByte(CP_UTF8, 0, W(Text), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
  std::string Bytes(static_cast<size_t>(Length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, W(Text), static_cast<int>(Text.size()), Bytes.data(), Length, nullptr, nullptr);
  return Bytes;
}

// Demangles the ABI name that type_info holds. When demangling fails (non-zero Status or a null
// result), the raw name is used instead. The unique_ptr hands the malloc'ed buffer to std::free.
String TypeName(const std::type_info& Type) {
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> Name(abi::__cxa_demangle(Type.name(), nullptr, nullptr, &Status), std::free);
  return FromUtf8(Status == 0 && Name ? Name.get() : Type.name());
}

// Full path of the running executable: the nullptr module handle names the process image, and
// Length is the count of characters written.
String ProgramPath() {
  wchar_t Path[MAX_PATH];
  DWORD Length = GetModuleFileNameW(nullptr, Path, MAX_PATH);
  return FromWide(Path, Length);
}

// Encodes text for the mailto URL. The text is turned into UTF-8 first, and every byte outside
// A–Z, a–z, 0–9, '-', '_', '.' and '~' becomes %XX in upper-case hex. Example: a space (0x20)
// becomes "%20", and 'é' (bytes C3 A9) becomes "%C3%A9".
String PercentEncode(const String& Text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  String Out;
  for (unsigned char C : ToUtf8(Text)) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' || C == '_' || C == '.' || C == '~') {
      Out += static_cast<char16_t>(C);
    } else {
      Out += u'%';
      Out += static_cast<char16_t>(Hex[C >> 4]);
      Out += static_cast<char16_t>(Hex[C & 15]);
    }
  }
  return Out;
}

// Widens a plain ASCII C string one char at a time; used for text this file formats itself with
// snprintf.
String Ascii(const char* Text) { return String(Text, Text + std::char_traits<char>::length(Text)); }

// Process-wide filter, set by Install, for structured exceptions that no handler caught. It
// reports without the option to continue and returns EXCEPTION_EXECUTE_HANDLER, so the process
// ends once Report returns.
LONG WINAPI StructuredExceptionFilter(EXCEPTION_POINTERS* Pointers) {
  const EXCEPTION_RECORD& Record = *Pointers->ExceptionRecord;
  char Text[128];
  TCrashDescription Failure;
  if (Record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
    Failure.ClassName = u"EAccessViolation";
    snprintf(Text, sizeof(Text), "Access violation at address %p", Record.ExceptionAddress);
  } else {
    Failure.ClassName = u"EExternalException";
    snprintf(Text, sizeof(Text), "External exception %08lX at address %p", static_cast<unsigned long>(Record.ExceptionCode),
             Record.ExceptionAddress);
  }
  Failure.Message = Ascii(Text);
  // false: an access violation leaves nothing to resume, so Report treats a dismissed dialog as a
  // close.
  CrashReporter().Report(Failure, false);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Terminate handler set by Install. When terminate was reached through an uncaught exception, that
// exception supplies the description; otherwise the generic one stays. A terminate handler must
// not return, hence ExitProcess(3) after Report.
[[noreturn]] void TerminateHandler() {
  TCrashDescription Failure{u"std::terminate", u"Unrecoverable failure"};
  if (auto Current = std::current_exception()) Failure = DescribeException(Current);
  CrashReporter().Report(Failure, false);
  ExitProcess(3);
}

}  // namespace

// Rethrows the exception and catches it from most to least specific. The runtime's own Exception
// comes first (it carries its own class name), then std::exception (class name from RTTI), then
// anything else.
TCrashDescription DescribeException(std::exception_ptr Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const Exception& E) {
    return {FromUtf8(E.ClassName()), E.Message()};
  } catch (const std::exception& E) {
    return {TypeName(typeid(E)), FromUtf8(E.what())};
  } catch (...) {
    return {u"unknown exception", u""};
  }
}

// Function-local static created on first use, so Install's lambdas and the filters all reach the
// same instance.
TCrashReporter& CrashReporter() {
  static TCrashReporter Instance;
  return Instance;
}

// A configured FReportFile wins; otherwise the report is "bugreport.txt" in the executable's
// folder.
String TCrashReporter::ReportFile() const {
  if (!FReportFile.empty()) return FReportFile;
  return ExtractFilePath(ProgramPath(), PathSeparators) + u"bugreport.txt";
}

// Routes three failure paths to Report. Exceptions caught by CallHandler arrive through
// HandleException with continuing allowed. Unhandled structured exceptions and std::terminate
// arrive without it.
void TCrashReporter::Install() {
  Application().OnException = [](TObject*, std::exception_ptr Error) { CrashReporter().HandleException(Error); };
  SetUnhandledExceptionFilter(StructuredExceptionFilter);
  std::set_terminate(TerminateHandler);
}

String TCrashReporter::ReportText(const TCrashDescription& Failure) const {
  SYSTEMTIME Now;
  GetLocalTime(&Now);
  char Stamp[40];
  snprintf(Stamp, sizeof(Stamp), "%04u-%02u-%02u %02u:%02u:%02u", Now.wYear, Now.wMonth, Now.wDay, Now.wHour, Now.wMinute,
           Now.wSecond);
  // Lines end in CRLF; the same text is appended to the file and sent as the mail body.
  return u"date-time: " + Ascii(Stamp) + u"\r\nprogram: " + ProgramPath() + u"\r\nexception class: " + Failure.ClassName +
         u"\r\nexception message: " + Failure.Message + u"\r\n";
}

void TCrashReporter::AppendReport(const TCrashDescription& Failure) const {
  // FILE_APPEND_DATA with OPEN_ALWAYS creates the file on first use and adds each later report
  // after the earlier ones, separated by a "----" line.
  HANDLE File = CreateFileW(W(ReportFile()), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) return;  // a report that cannot be kept must not hide the failure itself
  const std::string Bytes = ToUtf8(u"----\r\n" + ReportText(Failure));
  DWORD Written = 0;
  WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr);
  CloseHandle(File);
}

// The report is written before anything is shown, so it is kept even if the dialog or the chosen
// action ends the process. The dialog then loops: sending mail shows it again, while restart,
// close or dismissal leave.
void TCrashReporter::Report(const TCrashDescription& Failure, bool CanContinue) {
  AppendReport(Failure);
  TDialogRequest Request;
  Request.Caption = u"Errore nell'applicazione";
  Request.Text = Failure.ClassName + u"\r\n\r\n" + Failure.Message;
  Request.Icon = TDialogIcon::Error;
  Request.Buttons = {u"invia bug report", u"continua", u"riavvia programma", u"chiudi programma"};
  // Button indexes: 0 send, 1 continue, 2 restart, 3 close. When continuing is impossible, both
  // Enter and Escape target "close program" (3) instead of "continue" (1).
  Request.DefaultButton = CanContinue ? 1 : 3;
  Request.CancelButton = Request.DefaultButton;
  for (;;) {
    const int32_t Answer = DialogPresenter().ShowDialog(Request);
    switch (Answer) {
      case 0: {
        // Subject and body are percent-encoded so CR/LF, spaces and non-ASCII text survive in the
        // URL; OnSendMail lets the host take the URL instead of the shell's mail handler.
        const String Url = u"mailto:" + FSupportAddress + u"?subject=" + PercentEncode(u"Bug report " + Application().Title()) +
                           u"&body=" + PercentEncode(ReportText(Failure));
        if (OnSendMail) {
          OnSendMail(Url);
        } else {
          ShellExecuteW(nullptr, L"open", W(Url), nullptr, nullptr, SW_SHOWNORMAL);
        }
        continue;  // the user still decides how the program goes on
      }
      case 2:
        if (OnRestart) {
          OnRestart();
        } else {
          // The new process gets this process's whole command line, program name included, and
          // this process exits whether or not CreateProcessW succeeded.
          std::wstring CommandLine = GetCommandLineW();
          STARTUPINFOW Startup{};
          Startup.cb = sizeof(Startup);
          PROCESS_INFORMATION Process{};
          const String Program = ProgramPath();
          if (CreateProcessW(W(Program), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Process)) {
            CloseHandle(Process.hThread);
            CloseHandle(Process.hProcess);
          }
          ExitProcess(1);
        }
        return;
      case 3:
        if (OnClose) {
          OnClose();
        } else {
          ExitProcess(1);
        }
        return;
      // Covers "continue" (1) and any other answer, including -1 when the dialog ended without a
      // button.
      default:
        if (!CanContinue) {
          // Nothing is left to return to after a structured exception or std::terminate.
          if (OnClose) {
            OnClose();
          } else {
            ExitProcess(1);
          }
        }
        return;
    }
  }
}

void TCrashReporter::HandleException(std::exception_ptr Error) { Report(DescribeException(Error), true); }

}  // namespace zp
