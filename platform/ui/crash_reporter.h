// The crash reporter: the one place every unhandled failure of the program ends up.
//
// It shows "Errore nell'applicazione" with the failure's class and message, appends a report to
// "bugreport.txt" beside the program and lets the user mail it, go on, restart or quit. A report
// holds the time, the program, the class and the message; never a setting or a password.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "platform/strings.h"

namespace zp {

enum class TCrashAction : uint8_t { SendReport, Continue, Restart, Close };

struct TCrashDescription {
  String ClassName;
  String Message;
};

// Class and message of any exception: ours by ClassName()/Message(), other std::exceptions by
// their type name and what().
TCrashDescription DescribeException(std::exception_ptr Error);

class TCrashReporter {
public:
  // Address of the support mailbox the report is sent to (a build setting of the program).
  const String& SupportAddress() const { return FSupportAddress; }
  void SetSupportAddress(const String& Value) { FSupportAddress = Value; }
  // Default: "bugreport.txt" in the program's folder.
  String ReportFile() const;
  void SetReportFile(const String& Value) { FReportFile = Value; }

  // Hooks the application's unhandled exceptions, the structured-exception filter and
  // std::terminate.
  void Install();

  // Appends the report, shows the dialog for one failure and carries out the answer: "invia bug
  // report" opens the mail and asks again, "continua" returns, "riavvia programma" starts the
  // program anew and ends this one, "chiudi programma" ends it. With CanContinue false (a
  // structured exception, std::terminate) "continua" ends the process too: nothing is left to
  // return to.
  void Report(const TCrashDescription& Failure, bool CanContinue);
  void HandleException(std::exception_ptr Error);

  // The text of the report appended to the file (also the body of the mail).
  String ReportText(const TCrashDescription& Failure) const;

  // Actions; tests replace them so that nothing is mailed, started or ended.
  std::function<void(const String& MailtoUrl)> OnSendMail;
  std::function<void()> OnRestart;
  std::function<void()> OnClose;

private:
  void AppendReport(const TCrashDescription& Failure) const;
  String FSupportAddress;
  String FReportFile;
};

TCrashReporter& CrashReporter();

}  // namespace zp
