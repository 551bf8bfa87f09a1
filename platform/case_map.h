// Locale-aware upper-casing of UTF-16 text, as the system's CharUpperBuffW does it: one code unit
// in, one code unit out, so the length never changes.
#pragma once

#include <string_view>

#include "platform/strings.h"

namespace zp {

// Upper-cases every UTF-16 code unit of Text. On Windows this is CharUpperBuffW itself; elsewhere a
// fixed table of the same mapping over the Basic Multilingual Plane gives the same answers,
// independent of any locale setting. Surrogates and code units without a capital pass unchanged.
String CharUpperBuff(std::u16string_view Text);

}  // namespace zp
