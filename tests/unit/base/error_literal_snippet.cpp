// Compiled by compile_refusals.cmake: as it stands it must compile (texts fixed at compile time);
// with REFUSED_CASE set to one of the numbers below it must fail, because the Error's text is not one
// constant, terminated string.
#include "base/result.h"

#include <cstdio>

using zorv::Error;
using zorv::Result;

#if REFUSED_CASE == 1
// A static buffer written at run time: its address is constant, its text is not.
Result<int> refused(int code)
{
    static char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Код %d.", code);
    return Error(buffer);
}
#elif REFUSED_CASE == 2
Result<int> refused(int code)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Код %d.", code);
    return Error(buffer);
}
#elif REFUSED_CASE == 3
// A constant array with no terminator.
inline constexpr char raw[] = { 'a', 'b' };
Result<int> refused() { return Error(raw); }
#elif REFUSED_CASE == 4
// A constant array longer than its text: the shown text would carry the padding.
inline constexpr char padded[16] = "Текст.";
Result<int> refused() { return Error(padded); }
#else
inline constexpr Error module_text { "Текст." };
inline constexpr char named_literal[] = "Текст.";
Result<int> literal_failure() { return Error("Текст."); }
Result<int> module_failure() { return module_text; }
Result<int> named_failure() { return Error(named_literal); }
Result<void> void_failure() { return Error(""); }
#endif
