// The runtime's exception base: message kept in UTF-16 and UTF-8, class name from the dynamic type.
#include "platform/exceptions.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace zp {

Exception::Exception(String Message) : FMessage(std::move(Message)), FWhat(StringToUtf8(FMessage)) {}

void Exception::SetMessage(String Message) {
  FMessage = std::move(Message);
  FWhat = StringToUtf8(FMessage);
}

std::string ClassNameOf(const std::type_info& Type) {
  std::string Name = Type.name();
#if defined(__GNUG__)
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> Demangled(
      abi::__cxa_demangle(Type.name(), nullptr, nullptr, &Status), std::free);
  if (Status == 0 && Demangled) Name = Demangled.get();
#endif
  // Our classes are all in zp (or a namespace below it); the runtime's names carry no namespace.
  constexpr std::string_view Prefix = "zp::";
  if (Name.compare(0, Prefix.size(), Prefix) == 0) Name.erase(0, Prefix.size());
  return Name;
}

std::string Exception::ClassName() const { return ClassNameOf(typeid(*this)); }

}  // namespace zp
