// zp: drives the archive library from the command line, for developers checking what it makes of
// an archive. It goes through the unzipper component, as the installer does, so it reads whatever
// the component opens: ZIP, tar, gzip and bzip2 files (the tar inside a gzip or bzip2 file too).
//   zp list ARCHIVE                          the directory, one tab-separated line per entry
//   zp test [--password P] ARCHIVE           decodes every entry into a sink and checks it
//   zp extract [--password P] ARCHIVE DEST   extracts every entry below the existing folder DEST
// A failed entry prints one line to standard error: name, exception class, code and message,
// separated by tabs. The exit status is 0 only when everything succeeded, 1 after any failure and
// 2 for a wrong command line.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/exceptions.h"
#include "archive/utils.h"
#include "components/bzip2_archive.h"
#include "components/gzip_archive.h"
#include "components/unzipper.h"
#include "archive/zip_archive.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace {

using zp::String;

void PrintUsage() {
  std::fputs(
      "usage: zp list ARCHIVE\n"
      "       zp test [--password P] ARCHIVE\n"
      "       zp extract [--password P] ARCHIVE DEST\n",
      stderr);
}

// The archive argument is a host path; the library works in Windows form.
String LibraryPath(String HostPath) {
#ifndef _WIN32
  for (auto& C : HostPath)
    if (C == u'/') C = u'\\';
#endif
  return HostPath;
}

// A name as one line of text: control characters, DEL and the backslash become \xHH, so a name
// can neither break its line nor be mistaken for an escape. Appended to Out, which a listing of
// many entries reuses.
void AppendEscapedName(std::string& Out, const String& Name) {
  size_t Plain = 0;
  const auto FlushPlain = [&](size_t End) {
    if (End <= Plain) return;
    const std::u16string_view Run(Name.data() + Plain, End - Plain);
    if (std::all_of(Run.begin(), Run.end(), [](char16_t C) { return C < 0x80; }))
      for (const char16_t C : Run) Out += static_cast<char>(C);
    else
      Out += zp::StringToUtf8(Run);
  };
  for (size_t I = 0; I < Name.size(); ++I) {
    const char16_t C = Name[I];
    if (C >= 0x20 && C != 0x7F && C != u'\\') continue;
    FlushPlain(I);
    static constexpr char Digits[] = "0123456789ABCDEF";
    const unsigned Low = static_cast<unsigned>(C & 0xFF);
    const char Escape[4] = {'\\', 'x', Digits[Low >> 4], Digits[Low & 15u]};
    Out.append(Escape, 4);
    Plain = I + 1;
  }
  FlushPlain(Name.size());
}

std::string EscapedName(const String& Name) {
  std::string Out;
  AppendEscapedName(Out, Name);
  return Out;
}

// The listing's fields are formatted by hand: printf-style formatting took half the time of
// listing a directory of 100,000 entries.
void AppendNumber(std::string& Out, int64_t V) {
  char Text[24];
  Out.append(Text, std::to_chars(Text, Text + sizeof Text, V).ptr);
}

void AppendDigits(std::string& Out, unsigned V, int Width) {
  char Text[8];
  for (int I = Width - 1; I >= 0; --I, V /= 10) Text[I] = static_cast<char>('0' + V % 10);
  Out.append(Text, static_cast<size_t>(Width));
}

void AppendHex32(std::string& Out, uint32_t V) {
  static constexpr char Digits[] = "0123456789abcdef";
  char Text[8];
  for (int I = 7; I >= 0; --I, V >>= 4) Text[I] = Digits[V & 15u];
  Out.append(Text, 8);
}

// "YYYY-MM-DD hh:mm:ss" of an MS-DOS date and time; nothing for a stamp that holds no date (an
// entry stored without one: a zero ZIP date, a tar or gzip entry without a time).
void AppendDosDateTime(std::string& Out, uint16_t Date, uint16_t Time) {
  if (zp::DosDateTimeToDateTime(Date, Time) == 0.0) return;
  AppendDigits(Out, (Date >> 9) + 1980u, 4);
  Out += '-';
  AppendDigits(Out, (Date >> 5) & 15u, 2);
  Out += '-';
  AppendDigits(Out, Date & 31u, 2);
  Out += ' ';
  AppendDigits(Out, Time >> 11, 2);
  Out += ':';
  AppendDigits(Out, (Time >> 5) & 63u, 2);
  Out += ':';
  AppendDigits(Out, (Time & 31u) * 2, 2);
}

// "CLASS<tab>CODE<tab>MESSAGE" of the exception being handled.
std::string DescribeCurrentException() {
  try {
    throw;
  } catch (const zp::EZpException& E) {
    return E.ClassName() + "\t" + std::to_string(E.ErrorCode) + "\t" + zp::StringToUtf8(E.Message());
  } catch (const zp::EInOutError& E) {
    // The system's error number, as Windows numbers them (a full disk: 112).
    return E.ClassName() + "\t" + std::to_string(E.ErrorCode) + "\t" + zp::StringToUtf8(E.Message());
  } catch (const zp::Exception& E) {
    return E.ClassName() + "\t0\t" + zp::StringToUtf8(E.Message());
  } catch (const std::exception& E) {
    return std::string("std::exception\t0\t") + E.what();
  } catch (...) {
    return "unknown\t0\t";
  }
}

void PrintFailure(const std::string& Prefix, const std::string& Description) {
  const std::string Line = Prefix + Description + "\n";
  std::fwrite(Line.data(), 1, Line.size(), stderr);
}

struct TOptions {
  String Password;
  std::vector<String> Operands;
};

// Counts and prints every entry failure the unzipper reports. The archive reports a failure from
// inside the handler of the exception that caused it, so that exception is at hand here; a CRC-32
// mismatch is reported without one.
class TFailureLog {
public:
  void Install(zp::TZpUnZipper& Unzipper) {
    Unzipper.OnProcessItemFailure = [this](zp::TObject*, zp::TZpArchiveItem* Item, zp::TZpProcessType,
                                           zp::TZpErrorClass, int32_t ErrorCode) {
      if (std::current_exception())
        Report(*Item, DescribeCurrentException());
      else if (ErrorCode == zp::zeZipBadCRC)
        Report(*Item, "EZpZipBadCRC\t" + std::to_string(ErrorCode) + "\t" + zp::StringToUtf8(zp::EZpZipBadCRC().Message()));
      else
        Report(*Item, "unknown\t" + std::to_string(ErrorCode) + "\t");
    };
  }
  void Report(const zp::TZpArchiveItem& Item, const std::string& Description) {
    ++FFailures;
    PrintFailure(EscapedName(Item.FileName()) + "\t", Description);
  }
  int Failures() const { return FFailures; }

private:
  int FFailures = 0;
};

// The unzipper over the archive, with the password, the tar inside gzip and bzip2 files read as
// its members, and every entry failure going to Log.
std::unique_ptr<zp::TZpUnZipper> OpenArchive(const String& ArchivePath, const TOptions& Options, TFailureLog& Log) {
  auto Unzipper = std::make_unique<zp::TZpUnZipper>(nullptr);
  Log.Install(*Unzipper);
  Unzipper->SetPassword(Options.Password);
  Unzipper->SetTarAutoHandle(true);
  Unzipper->SetFileName(LibraryPath(ArchivePath));
  return Unzipper;
}

// The method column of an entry that is not a ZIP entry: what holds its bytes.
unsigned PackMethod(const zp::TZpArchive& Archive) {
  if (const auto* Gzip = dynamic_cast<const zp::TZpGzipArchive*>(&Archive); Gzip && !Gzip->HoldsTar()) return zp::cmDeflated;
  if (const auto* Bzip2 = dynamic_cast<const zp::TZpBzip2Archive*>(&Archive); Bzip2 && !Bzip2->HoldsTar()) return zp::cmBzip2;
  return zp::cmStored;  // a tar member is stored
}

int List(const TOptions& Options) {
  TFailureLog Log;
  auto Unzipper = OpenArchive(Options.Operands[0], Options, Log);
  const zp::TZpArchive& Archive = *Unzipper->ZipArchive();
  // Written in blocks: one string for the whole listing would grow to the size of the output.
  constexpr size_t OutBlock = 1 << 16;
  std::string Out;
  Out.reserve(OutBlock + 1024);
  for (zp::TZpArchiveItem* Item : *Archive.ItemList()) {
    const auto* Zip = dynamic_cast<const zp::TZpZipItem*>(Item);
    AppendNumber(Out, Zip ? Zip->CompressionMethod() : PackMethod(Archive));
    Out += '\t';
    AppendNumber(Out, Item->CompressedSize());
    Out += '\t';
    AppendNumber(Out, Item->UncompressedSize());
    Out += '\t';
    AppendHex32(Out, static_cast<uint32_t>(Item->CRC32()));
    Out += Item->IsEncrypted() ? "\t1\t" : "\t0\t";
    AppendDosDateTime(Out, Item->LastModFileDate(), Item->LastModFileTime());
    Out += '\t';
    AppendEscapedName(Out, Item->FileName());
    Out += '\n';
    if (Out.size() >= OutBlock) {
      std::fwrite(Out.data(), 1, Out.size(), stdout);
      Out.clear();
    }
  }
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  return 0;
}

int Test(const TOptions& Options) {
  TFailureLog Log;
  auto Unzipper = OpenArchive(Options.Operands[0], Options, Log);
  zp::TZpArchive& Archive = *Unzipper->ZipArchive();
  zp::TZpArchiveList& Items = *Archive.ItemList();
  // A ZIP entry's failure is reported where its test raises it, and the component's loop goes on
  // with the next entry: one pass over the list, however many entries fail.
  if (auto* Zip = dynamic_cast<zp::TZpZipArchive*>(&Archive)) {
    Zip->SetTestHelper([&Log, Test = Zip->TestHelper()](zp::TZpArchive* Sender, zp::TZpArchiveItem* Item) {
      try {
        Test(Sender, Item);
      } catch (const zp::Exception&) {
        Log.Report(*Item, DescribeCurrentException());
      }
    });
  }
  // Any other archive's test stops at the first failing entry; the tool reports it and goes on
  // with the entries after it, which stay tagged.
  Unzipper->TagItems(u"*");
  for (;;) {
    try {
      Unzipper->TestTaggedItems();
      break;
    } catch (...) {
      zp::TZpArchiveItem* Failed = Archive.CurrentItem();
      // A failure outside any entry (none under test, or one already passed) ends the run.
      if (Failed == nullptr || !Failed->Tagged()) throw;
      Log.Report(*Failed, DescribeCurrentException());
      for (zp::TZpArchiveItem* Item : Items) {
        Item->SetTagged(false);
        if (Item == Failed) break;
      }
    }
  }
  return Log.Failures() == 0 ? 0 : 1;
}

int Extract(const TOptions& Options) {
  TFailureLog Log;
  auto Unzipper = OpenArchive(Options.Operands[0], Options, Log);
  Unzipper->SetBaseDirectory(LibraryPath(Options.Operands[1]));
  Unzipper->SetExtractOptions({zp::eoCreateDirs, zp::eoRestorePath});
  // The archive's own loop: it works out each target below DEST and refuses names that would
  // leave it, reporting them like any other failed entry.
  Unzipper->ExtractFiles(u"*.*");
  return Log.Failures() == 0 ? 0 : 1;
}

int Run(const std::vector<String>& Args) {
  if (Args.empty()) {
    PrintUsage();
    return 2;
  }
  const String& Command = Args[0];
  TOptions Options;
  for (size_t I = 1; I < Args.size(); ++I) {
    if (Command != u"list" && Args[I] == u"--password" && I + 1 < Args.size() && Options.Operands.empty())
      Options.Password = Args[++I];
    else
      Options.Operands.push_back(Args[I]);
  }
  struct TCommand {
    const char16_t* Name;
    int (*Action)(const TOptions&);
    size_t Operands;
  };
  static constexpr TCommand Commands[] = {{u"list", List, 1}, {u"test", Test, 1}, {u"extract", Extract, 2}};
  int (*Action)(const TOptions&) = nullptr;
  for (const TCommand& C : Commands)
    if (Command == C.Name && Options.Operands.size() == C.Operands) Action = C.Action;
  if (Action == nullptr) {
    PrintUsage();
    return 2;
  }
  try {
    return Action(Options);
  } catch (...) {
    PrintFailure("", DescribeCurrentException());
  }
  return 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<String> Args;
  for (int I = 1; I < argc; ++I) Args.emplace_back(reinterpret_cast<const char16_t*>(argv[I]));
  return Run(Args);
}
#else
int main(int argc, char** argv) {
  std::vector<String> Args;
  for (int I = 1; I < argc; ++I) Args.push_back(zp::Utf8ToString(argv[I]));
  return Run(Args);
}
#endif
