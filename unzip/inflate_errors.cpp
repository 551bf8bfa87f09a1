// The exceptions of inflating and deflating.
#include "unzip/inflate_errors.h"

#include "platform/strings.h"

namespace zp {

// Wraps the cause in a fixed sentence, so a cause of "bad code" reads "Inflate error, possibly a
// corrupted compressed stream. (Internal cause: bad code)".
EZpInflateError::EZpInflateError(const String& aMsg)
    : Exception(u"Inflate error, possibly a corrupted compressed stream. (Internal cause: " + aMsg + u")") {}
// Joins the two parts with ": " and adds no wording of its own; CreateUnknown builds this form.
EZpInflateError::EZpInflateError(const String& aMsg, const String& aErrorMsg)
    : Exception(aMsg + u": " + aErrorMsg) {}

EZpDeflateError::EZpDeflateError(const String& aMsg) : Exception(u"Deflate error. (Internal cause: " + aMsg + u")") {}
EZpDeflateError::EZpDeflateError(const String& aMsg, const String& aErrorMsg)
    : Exception(aMsg + u": " + aErrorMsg) {}

// Raises EZpInternalInflateError, not EZpInflateError, with the ASCII cause widened to a String.
void RaiseInflateError(const char* aCause) { throw EZpInternalInflateError(AsciiToString(aCause)); }

}  // namespace zp
