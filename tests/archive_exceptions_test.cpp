// The exception tree against the catalogue, failure classification and EZpBadStream's inner link.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

#include "archive/exceptions.h"
#include "archive/messages.h"
#include "test_support.h"

namespace zp {
namespace {

// Families a caught exception can belong to; Root stands for any EZpException that is none of the
// four archive-format branches.
enum class TFamily { Root, Zip, Cab, Tar, Gzip };

// Finds the family by trying the four branch bases in turn with dynamic_cast, so it needs the
// object's real type; a sliced EZpException always comes back as Root.
TFamily FamilyOf(const EZpException& E) {
  if (dynamic_cast<const EZpZipException*>(&E)) return TFamily::Zip;
  if (dynamic_cast<const EZpCabException*>(&E)) return TFamily::Cab;
  if (dynamic_cast<const EZpTarException*>(&E)) return TFamily::Tar;
  if (dynamic_cast<const EZpGzipException*>(&E)) return TFamily::Gzip;
  return TFamily::Root;
}

// One table row: a label for the trace, two factories that build the exception from the same
// stored arguments, the code it must carry and the text it must show.
struct TreeCase {
  const char* name;
  // Reports the family of a freshly built object of the full derived type, so the parent check is
  // not lost to slicing.
  std::function<TFamily()> family;
  // Returns only the EZpException base part, which is all the code and message checks below need.
  std::function<EZpException()> make;
  int32_t code;
  String message;  // empty: the catalogue's text unchanged
};

// Builds a row for class T; Args are handed unchanged to T's constructor, for example 512 and
// u"swap.tmp" for EZpVMSReadFail.
template <typename T, typename... A>
TreeCase Row(const char* Name, int32_t Code, String Message, A... Args) {
  // Both lambdas capture Args by value, so every call builds a new T from the same arguments and
  // the row can be used any number of times.
  return {Name, [=] { return FamilyOf(T(Args...)); }, [=] { return static_cast<EZpException>(T(Args...)); }, Code,
          std::move(Message)};
}

// Checks every class in one pass: its branch, its error code, and that its text is either the
// catalogue entry for that code or the formatted text given in the row.
TEST(ExceptionTree, EveryClassHasItsParentCodeAndCatalogueMessage) {
  struct Expect {
    TreeCase row;
    TFamily parent;
  };
  // The same class can map to different codes by constructor: EZpSaveNotRestored with a path gives
  // 311, without one 312. In the expected texts a control character in a name shows up as '?'.
  const Expect Cases[] = {
      {Row<EZpArchiveBusy>("EZpArchiveBusy", 10, {}), TFamily::Root},
      {Row<EZpBadStream>("EZpBadStream", 17, {}), TFamily::Root},
      {Row<EZpFileNotFound>("EZpFileNotFound", 21, {}), TFamily::Root},
      {Row<EZpNoArchive>("EZpNoArchive", 23, {}), TFamily::Root},
      {Row<EZpUserAbort>("EZpUserAbort", 9, {}), TFamily::Root},
      {Row<EZpNoSuchDirectory>("EZpNoSuchDirectory", 15, {}), TFamily::Root},
      {Row<EZpUnhandledType>("EZpUnhandledType", 28, {}), TFamily::Root},
      {Row<EZpSpanningNotSupported>("EZpSpanningNotSupported", 29, {}), TFamily::Root},
      {Row<EZpZipBadSpanStream>("EZpZipBadSpanStream", 11, {}), TFamily::Zip},
      {Row<EZpZipBadCRC>("EZpZipBadCRC", 19, {}), TFamily::Zip},
      {Row<EZpZipInvalid>("EZpZipInvalid", 24, {}), TFamily::Zip},
      {Row<EZpZipInvalidFactor>("EZpZipInvalidFactor", 6, {}), TFamily::Zip},
      {Row<EZpZipInvalidLFH>("EZpZipInvalidLFH", 22, {}), TFamily::Zip},
      {Row<EZpZipInvalidMethod>("EZpZipInvalidMethod", 2, {}), TFamily::Zip},
      {Row<EZpZipInvalidPassword>("EZpZipInvalidPassword", 4, {}), TFamily::Zip},
      {Row<EZpZipNoExtraction>("EZpZipNoExtraction", 3, {}), TFamily::Zip},
      {Row<EZpZipNoInsertion>("EZpZipNoInsertion", 5, {}), TFamily::Zip},
      {Row<EZpZipSpanOverwrite>("EZpZipSpanOverwrite", 12, {}), TFamily::Zip},
      {Row<EZpZipVersion>("EZpZipVersion", 1, {}), TFamily::Zip},
      {Row<EZpReadError>("EZpReadError", 25, {}), TFamily::Zip},
      {Row<EZpVMSInvalidOrigin>("EZpVMSInvalidOrigin", 101, u"VMS: invalid origin 7, should be 0, 1, 2", 7),
       TFamily::Zip},
      {Row<EZpVMSErrorOpenSwap>("EZpVMSErrorOpenSwap", 102, u"VMS: Cannot open swap file C:\\t\\swap.tmp",
                                String(u"C:\\t\\swap.tmp")),
       TFamily::Zip},
      {Row<EZpVMSSeekFail>("EZpVMSSeekFail", 103, u"VMS: Failed to seek in swap file s%d.tmp", String(u"s%d.tmp")),
       TFamily::Zip},
      {Row<EZpVMSReadFail>("EZpVMSReadFail", 104, u"VMS: Failed to read 512 bytes from swap file swap.tmp", 512,
                           String(u"swap.tmp")),
       TFamily::Zip},
      {Row<EZpVMSWriteFail>("EZpVMSWriteFail", 105, u"VMS: Failed to write -1 bytes to swap file w.tmp", -1,
                            String(u"w.tmp")),
       TFamily::Zip},
      {Row<EZpZipCorruptData>("EZpZipCorruptData", 30,
                               u"Cannot extract file - corrupt compressed data: LZMA data end early",
                               String(u"LZMA data end early")),
       TFamily::Zip},
      {Row<EZpBBSReadTooManyBytes>("EZpBBSReadTooManyBytes", 40, u"BBS: request to read too many bytes [65536]",
                                   65536),
       TFamily::Zip},
      {Row<EZpBBSSeekOutsideBuffer>("EZpBBSSeekOutsideBuffer", 41, {}), TFamily::Zip},
      {Row<EZpBBSInvalidOrigin>("EZpBBSInvalidOrigin", 42, {}), TFamily::Zip},
      {Row<EZpNoCabinetDll>("EZpNoCabinetDll", 50, {}), TFamily::Cab},
      {Row<EZpGzipBadCRC>("EZpGzipBadCRC", 201, {}), TFamily::Gzip},
      {Row<EZpGzipBadFileSize>("EZpGzipBadFileSize", 202, {}), TFamily::Gzip},
      {Row<EZpGzipInvalid>("EZpGzipInvalid", 200, {}), TFamily::Gzip},
      {Row<EZpTarInvalid>("EZpTarInvalid", 220, {}), TFamily::Tar},
      {Row<EZpTarBadFileName>("EZpTarBadFileName", 221, {}), TFamily::Tar},
      {Row<EZpTarBadLinkName>("EZpTarBadLinkName", 222, {}), TFamily::Tar},
      {Row<EZpTarBadOp>("EZpTarBadOp", 223, {}), TFamily::Tar},
      {Row<EZpUnsafePath>("EZpUnsafePath", 300, u"Unsafe entry name - the target path leaves the base directory: ../a?b",
                          String(u"../a\x01" u"b")),
       TFamily::Root},
      {Row<EZpEmptyEntryName>("EZpEmptyEntryName", 301, u"Invalid entry name - the entry at index 7 has an empty name", 7),
       TFamily::Root},
      {Row<EZpInvalidEntryName>("EZpInvalidEntryName", 302,
                                u"Invalid entry name - it holds characters that no file name may hold: a?b|c.txt",
                                String(u"a\tb|c.txt")),
       TFamily::Root},
      {Row<EZpDeviceEntryName>("EZpDeviceEntryName", 303,
                               u"Invalid entry name - the host takes it for a device, not a file: aux?.txt",
                               String(u"aux\x01.txt")),
       TFamily::Root},
      {Row<EZpInvalidSizeThreshold>("EZpInvalidSizeThreshold", 27, {}), TFamily::Root},
      {Row<EZpArchiveReadOnly>("EZpArchiveReadOnly", 310, u"Cannot save archive - it is open for reading only"),
       TFamily::Root},
      {Row<EZpSaveNotRestored>("EZpSaveNotRestored", 311,
                               u"Cannot save archive - its previous content could not be put back and is kept in "
                               u"C:\\a\\VMS1.tmp",
                               String(u"C:\\a\\VMS1.tmp")),
       TFamily::Root},
      {Row<EZpSaveNotRestored>("EZpSaveNotRestored, no file written", 312,
                               u"Cannot save archive - its previous content could not be put back"),
       TFamily::Root},
      {Row<EZpZipEntryOutside>("EZpZipEntryOutside", 320,
                               u"Damaged archive - the local header of \"a?b\" lies outside the file",
                               String(u"a\x07" u"b")),
       TFamily::Zip},
      {Row<EZpZipEntriesOverlap>("EZpZipEntriesOverlap", 321, u"Damaged archive - the entries \"x\" and \"y/\" overlap",
                                 String(u"x"), String(u"y/")),
       TFamily::Zip},
      {Row<EZpZipEntryInDirectory>("EZpZipEntryInDirectory", 322,
                                   u"Damaged archive - the entry \"c.txt\" runs into the central directory",
                                   String(u"c.txt")),
       TFamily::Zip},
      {Row<EZpZipEntryCountDiffers>("EZpZipEntryCountDiffers", 323,
                                    u"Damaged archive - the end record counts 32 entries, the central directory holds 1",
                                    int64_t{32}, int64_t{1}),
       TFamily::Zip},
      {Row<EZpZipDirectoryMisplaced>("EZpZipDirectoryMisplaced", 324,
                                     u"Damaged archive - the central directory is not where the end record says: why",
                                     String(u"why")),
       TFamily::Zip},
      {Row<EZpZipEndRecordMissing>("EZpZipEndRecordMissing", 325, {}), TFamily::Zip},
      {Row<EZpZipCommentPastEnd>("EZpZipCommentPastEnd", 326,
                                 u"Damaged archive - the archive comment length 40 runs 30 bytes past the end of the file",
                                 int64_t{40}, int64_t{30}),
       TFamily::Zip},
  };
  // SCOPED_TRACE tags each failure with the row's name, since all rows run inside one test.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.row.name);
    EXPECT_EQ(C.row.family(), C.parent);
    // Slicing to the base here shows that ErrorCode and Message live in EZpException itself and
    // survive the copy.
    const EZpException E = C.row.make();
    EXPECT_EQ(E.ErrorCode, C.row.code);
    // Every code in the table must have catalogue text, even when the row expects a formatted
    // message; this ties the tree to the catalogue.
    const std::u16string_view Catalogue = ZpErrorMessage(C.row.code);
    ASSERT_FALSE(Catalogue.empty());
    // An empty expected message means the class uses the catalogue text unchanged, for example
    // code 24 for EZpZipInvalid.
    EXPECT_EQ(E.Message(), C.row.message.empty() ? String(Catalogue) : C.row.message);
  }
}

// ClassName must give the most derived class even when the exception is caught through the
// platform's Exception base.
TEST(ExceptionTree, ClassNamesComeFromTheDynamicType) {
  try {
    throw EZpZipInvalidPassword();
  } catch (const Exception& E) {
    EXPECT_EQ(E.ClassName(), "EZpZipInvalidPassword");
  }
}

// Built from text alone, an EZpException has no catalogue code, and its message is the given text
// exactly.
TEST(ExceptionTree, MessageAloneKeepsCodeZero) {
  const EZpException E(u"Path not found");
  EXPECT_EQ(E.ErrorCode, 0);
  EXPECT_EQ(E.Message(), u"Path not found");
}

// The catalogue is stored as consecutive code blocks with gaps between them; the walk below checks
// code and text row by row.
TEST(ErrorCatalogue, HasEightyTwoRowsInAscendingOrderWithinTheBlocks) {
  ASSERT_EQ(ZpErrorCatalogue.size(), 82u);
  // Sizes of the blocks: 30+4+15+5+7+3+4+4+3+7 = 82, which matches the size asserted above.
  const std::pair<int32_t, int32_t> Blocks[] = {{1, 30},    {40, 43},   {50, 64},   {80, 84},  {100, 106},
                                                {200, 202}, {220, 223}, {300, 303}, {310, 312}, {320, 326}};
  // Row advances together with Code, so a missing or extra entry shifts every later comparison and
  // shows up at once.
  size_t Row = 0;
  for (const auto& [First, Last] : Blocks)
    for (int32_t Code = First; Code <= Last; ++Code, ++Row) {
      // Stops before indexing past the end if the catalogue is shorter than the blocks.
      ASSERT_LT(Row, ZpErrorCatalogue.size());
      EXPECT_EQ(ZpErrorCatalogue[Row].Code, Code);
      EXPECT_FALSE(ZpErrorCatalogue[Row].Message.empty()) << Code;
    }
  // Every row must have been visited, so there is nothing after the last block.
  EXPECT_EQ(Row, ZpErrorCatalogue.size());
  // Code 0 and codes in the gaps (31, 224) have no text; ZpErrorMessage answers them with an empty
  // view.
  EXPECT_TRUE(ZpErrorMessage(0).empty());
  EXPECT_TRUE(ZpErrorMessage(31).empty());
  EXPECT_TRUE(ZpErrorMessage(224).empty());
  EXPECT_EQ(ZpErrorMessage(14), u"Stream write error");
  EXPECT_EQ(ZpErrorMessage(80), u"TZpSlidingWindowStream.Write: Not at end of stream");
}

// The abort text is checked against the user-abort wording, and Format fills the disk number into
// its placeholder.
TEST(Messages, ProgressAbortSharesTheUserAbortText) {
  EXPECT_EQ(SZpProcessAborted, u"Process aborted by user");
  EXPECT_EQ(Format(SZpInsertDiskNumber, {int64_t{3}}), u"Insert disk number 3 of the spanned disk set");
}

// One classification row: a thrower, the class expected and the code expected.
struct ClassifyCase {
  const char* name;
  std::function<void()> raise;
  TZpErrorClass errorClass;
  int32_t code;
};

// Each row runs twice, once through the std::exception overload and once through the exception_ptr
// overload, and both must agree.
TEST(ClassifyException, NamesEachFamilyInOrder) {
  const ClassifyCase Cases[] = {
      {"message alone", [] { throw EZpException(u"Path not found"); }, ecArchive, 0},
      {"invalid password", [] { throw EZpZipInvalidPassword(); }, ecArchive, 4},
      {"user abort", [] { throw EZpUserAbort(); }, ecArchive, 9},
      {"swap read", [] { throw EZpVMSReadFail(1, u"x"); }, ecArchive, 104},
      {"in/out error", [] { throw EInOutError(u"Access denied", 5); }, ecInOutError, 5},
      {"filer error", [] { throw EFilerError(u"filer"); }, ecFilerError, 0},
      {"read error is a filer error", [] { throw EReadError(u"Stream read error"); }, ecFilerError, 0},
      {"create error", [] { throw EFCreateError(u"Cannot create file"); }, ecFileCreateError, 0},
      {"open error", [] { throw EFOpenError(u"Cannot open file"); }, ecFileOpenError, 0},
      {"range error", [] { throw ERangeError(u"Range check error"); }, ecOther, 0},
      {"plain platform exception", [] { throw Exception(u"Invalid block type"); }, ecOther, 0},
      {"std exception", [] { throw std::bad_alloc(); }, ecOther, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.name);
    // The outputs start from ecCabError and -1, values no row expects, so a classifier that leaves
    // them untouched fails the checks.
    TZpErrorClass Class = ecCabError;
    int32_t Code = -1;
    try {
      // Only the std::exception overload is tried here; a row whose throw is not a std::exception
      // would escape this handler.
      C.raise();
    } catch (const std::exception& E) {
      ClassifyException(E, Class, Code);
    }
    EXPECT_EQ(Class, C.errorClass);
    EXPECT_EQ(Code, C.code);

    // The sentinels are reset so the second overload cannot pass just because the first already
    // wrote the right values.
    Class = ecCabError;
    Code = -1;
    try {
      C.raise();
    } catch (...) {
      // The catch-all handler passes the live exception as a pointer, the way code that catches
      // with "..." would.
      ClassifyException(std::current_exception(), Class, Code);
    }
    EXPECT_EQ(Class, C.errorClass);
    EXPECT_EQ(Code, C.code);
  }
}

// An int thrown as an exception cannot be matched by type and lands in ecOther with code 0.
TEST(ClassifyException, NonStandardOrMissingExceptionIsOther) {
  TZpErrorClass Class = ecArchive;
  int32_t Code = -1;
  try {
    throw 42;
  } catch (...) {
    ClassifyException(std::current_exception(), Class, Code);
  }
  EXPECT_EQ(Class, ecOther);
  EXPECT_EQ(Code, 0);
  // A null exception_ptr also gives ecOther; Code is not checked after this call.
  ClassifyException(std::exception_ptr(), Class, Code);
  EXPECT_EQ(Class, ecOther);
}

// Fixes the enum's size at one byte and its ordinal values, so any reordering of the enumerators
// fails here.
TEST(ErrorClass, IsOneByteInItsOrder) {
  static_assert(sizeof(TZpErrorClass) == 1);
  EXPECT_EQ(static_cast<int>(ecArchive), 0);
  EXPECT_EQ(static_cast<int>(ecFileOpenError), 4);
  EXPECT_EQ(static_cast<int>(ecOther), 6);
}

// Wrapping a caught exception puts its text after a line break in the outer message, while the
// outer keeps its own code.
TEST(BadStream, InnerMessageFollowsALineBreak) {
  std::unique_ptr<EZpBadStream> Outer;
  try {
    throw EInOutError(u"Disk full", 112);
  } catch (const Exception& E) {
    // CreateInner runs inside the handler; the copy it keeps must outlive the caught object once
    // the catch block ends.
    Outer = std::make_unique<EZpBadStream>(EZpBadStream::CreateInner(E));
  }
  ASSERT_TRUE(Outer);
  // The message is "Invalid Stream", then CR LF, then the inner message.
  EXPECT_EQ(Outer->Message(), u"Invalid Stream\r\nDisk full");
  // 17 is the same code the tree table gives EZpBadStream.
  EXPECT_EQ(Outer->ErrorCode, 17);
  // The handler's exception object is gone; the inner one must still be whole, with its type.
  const Exception* Inner = Outer->InnerException();
  ASSERT_NE(Inner, nullptr);
  EXPECT_EQ(Inner->Message(), u"Disk full");
  // The inner keeps its dynamic type, so it can be cast back and its own ErrorCode (112) read.
  const auto* InOut = dynamic_cast<const EInOutError*>(Inner);
  ASSERT_NE(InOut, nullptr);
  EXPECT_EQ(InOut->ErrorCode, 112);
}

// The inner must stay valid after the original object is freed and after the outer is copied by a
// throw.
TEST(BadStream, InnerOutlivesTheRaisersObjectAndSurvivesThrowing) {
  auto Raised = std::make_unique<EZpZipInvalid>();
  const EZpBadStream Outer = EZpBadStream::CreateInner(*Raised);
  // From here on, only the copy held by Outer can supply the inner text.
  Raised.reset();  // the raiser frees its object
  try {
    throw Outer;  // copies, as throwing does
  } catch (const EZpBadStream& Caught) {
    // The thrown copy must carry the inner too, so copying an EZpBadStream cannot drop it.
    ASSERT_NE(Caught.InnerException(), nullptr);
    EXPECT_EQ(Caught.InnerException()->Message(), u"Invalid file - not a PKZip file");
    EXPECT_EQ(Caught.Message(), u"Invalid Stream\r\nInvalid file - not a PKZip file");
  }
  // The original Outer still has its inner after the thrown copy is gone at the end of the
  // handler.
  ASSERT_NE(Outer.InnerException(), nullptr);
  EXPECT_EQ(Outer.InnerException()->Message(), u"Invalid file - not a PKZip file");
}

// The default-constructed form shows only the catalogue text and holds no inner, as either a
// platform pointer or an exception_ptr.
TEST(BadStream, PlainFormHasNoInner) {
  const EZpBadStream E;
  EXPECT_EQ(E.Message(), u"Invalid Stream");
  EXPECT_EQ(E.InnerException(), nullptr);
  EXPECT_FALSE(E.InnerExceptionPtr());
}

// An inner that is a std::exception gives its what() text to the message but has no platform
// Exception to point to.
TEST(BadStream, StdInnerKeepsItsTextButNoPlatformPointer) {
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    // The exception_ptr form of CreateInner takes the current exception while the handler is still
    // active.
    const EZpBadStream E = EZpBadStream::CreateInner(std::current_exception());
    EXPECT_EQ(E.Message(), u"Invalid Stream\r\nboom");
    // InnerException is null because the inner is not a platform Exception, while
    // InnerExceptionPtr still holds it.
    EXPECT_EQ(E.InnerException(), nullptr);
    EXPECT_TRUE(E.InnerExceptionPtr());
  }
}

}  // namespace
}  // namespace zp
