// The platform services' failure texts. Callers usually replace them with their own.
#pragma once

#include "base/result.h"

namespace zorv::platform::texts {

inline constexpr Error store_unavailable { "Системное хранилище недоступно." };
inline constexpr Error store_failed { "Ошибка системного хранилища." };
inline constexpr Error browser_failed { "Не удалось открыть системный браузер." };

} // namespace zorv::platform::texts
