// The URL library's user texts.
#pragma once

#include "base/result.h"

namespace zorv::url {

// Any input the parser rejects, whatever the step that failed.
inline constexpr Error invalid_address { "Недопустимый адрес." };

} // namespace zorv::url
