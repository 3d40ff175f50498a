// The program's own user texts: the caller check, the commands' failures and the control window.
#pragma once

#include "base/result.h"

namespace zorv::app::texts {

// A command came from a window other than the control window showing a local page.
inline constexpr Error invalid_caller { "Недопустимый источник." };

// The answers of sign-in, resume and sign-out when their work is lost.
inline constexpr Error login_unavailable { "Вход недоступен." };
inline constexpr Error logout_unavailable { "Выход недоступен." };

// The update commands' answers when their work is lost.
inline constexpr Error update_check_lost { "Проверка обновлений прервана." };
inline constexpr Error update_download_lost { "Загрузка обновления прервана." };
inline constexpr Error update_install_lost { "Установка обновления прервана." };

inline constexpr char control_title[] = "ZORV · вход и уведомления";

// The control page's sign-in line while signed in, and the start of its update line when a version
// is on offer.
inline constexpr char signed_in_line[] = "Вход подтверждён.";
inline constexpr char version_prefix[] = "Версия ";

} // namespace zorv::app::texts
