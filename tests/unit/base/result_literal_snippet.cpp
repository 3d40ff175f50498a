// Compiled by compile_refusals.cmake: as it stands it must compile (the forms that stay valid); with
// REFUSED_CASE set to one of the numbers below it must fail, on the deleted constructor (a string
// literal taken as a value).
#include "base/result.h"

#include <string>
#include <string_view>

using zorv::Error;
using zorv::Result;

#if REFUSED_CASE == 1
// The literal would read as a failure but be the value.
Result<std::string> refused() { return "Текст."; }
#elif REFUSED_CASE == 2
Result<std::string_view> refused() { return "Текст."; }
#elif REFUSED_CASE == 3
// The array decays to a non-null pointer, so the value would be true.
Result<bool> refused() { return "Текст."; }
#elif REFUSED_CASE == 4
Result<std::string> refused() { return Result<std::string>("Текст."); }
#elif REFUSED_CASE == 5
Result<std::string> refused() { return { "Текст." }; }
#elif REFUSED_CASE == 6
void take(Result<std::string> const&);
void refused() { take("Текст."); }
#else
// Failures from a literal Error or a module's text; values built explicitly.
inline constexpr Error module_text { "Текст." };
Result<std::string> literal_failure() { return Error("Текст."); }
Result<std::string> module_failure() { return module_text; }
Result<void> void_failure() { return Error("Текст."); }
Result<std::string> value() { return std::string("x"); }
Result<std::string> braced_value() { return Result<std::string> { std::string("x") }; }
Result<std::string_view> view_value() { return std::string_view("x"); }
Result<bool> flag_value() { return true; }
#endif
