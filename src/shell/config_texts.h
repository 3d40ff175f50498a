// The user texts of the compiled-in configuration and the embedded pages.
#pragma once

#include "base/result.h"

namespace zorv::shell::texts {

inline constexpr Error config_broken { "Конфигурация ZORV повреждена." };
inline constexpr Error asset_missing { "Страница не найдена." };
inline constexpr Error asset_broken { "Страница повреждена." };

} // namespace zorv::shell::texts
