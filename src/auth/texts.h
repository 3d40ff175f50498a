// The auth service's texts for the user, in one place.
#pragma once

#include "base/result.h"

namespace zorv::auth::texts {

inline constexpr char sign_in_prompt[] = "Войдите через системный браузер.";

} // namespace zorv::auth::texts
