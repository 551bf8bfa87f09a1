// The legacy decoders of ZIP methods 1 to 6; the decoders themselves are not built yet.
#include "unzip/unzip_helper.h"

#include "archive/exceptions.h"

namespace zp {

TZpUnzipHelper::TZpUnzipHelper(TStream& InputStream, TStream& OutputStream)
    : FZStream(&InputStream), FOutStream(&OutputStream) {}

TZpUnzipHelper::~TZpUnzipHelper() = default;

void TZpUnzipHelper::Execute() { throw EZpZipInvalidMethod(); }

}  // namespace zp
