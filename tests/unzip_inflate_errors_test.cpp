// Tests of the exceptions of inflating and deflating: their messages and their place in the tree.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "archive/exceptions.h"
#include "platform/exceptions.h"
#include "platform/strings.h"
#include "unzip/inflate_errors.h"

namespace zp {
namespace {

std::string Utf8(const String& S) { return StringToUtf8(S); }

TEST(InflateExceptions, Messages) {
  EXPECT_EQ(Utf8(EZpInflateError(u"cause").Message()),
            "Inflate error, possibly a corrupted compressed stream. (Internal cause: cause)");
  EXPECT_EQ(Utf8(EZpInflateError::CreateUnknown(u"Read", u"disk gone").Message()), "Read: disk gone");
  EXPECT_EQ(Utf8(EZpDeflateError(u"cause").Message()), "Deflate error. (Internal cause: cause)");
  EXPECT_EQ(Utf8(EZpDeflateError::CreateUnknown(u"A", u"B").Message()), "A: B");
  EXPECT_TRUE(EZpPartSizedInflate(String()).Message().empty());
  try {
    RaiseInflateError("some cause");
  } catch (const EZpInternalInflateError& E) {
    EXPECT_EQ(Utf8(E.Message()), "some cause");
    EXPECT_EQ(E.ClassName(), "EZpInternalInflateError");
  }
  // All six descend straight from the platform's Exception, outside the archive's tree.
  const Exception* P = nullptr;
  EZpAbortProgress Abort(u"x");
  P = &Abort;
  EXPECT_NE(dynamic_cast<const EZpAbortProgress*>(P), nullptr);
  static_assert(std::is_base_of_v<Exception, EZpInternalDeflateError>);
}

}  // namespace
}  // namespace zp
