// The desktop service's texts for the user, in one place.
#pragma once

#include "base/result.h"

namespace zorv::desktop::texts {

// The plain arrays down to handed_over become the status message in Desktop; the Error values
// after them are returned to the caller and leave that message alone.
inline constexpr char initial_message[] = "Доставка зависит от настроек уведомлений и фокусирования ОС.";
inline constexpr char switched_on[] = "Уведомления включены. Разрешите их для ZORV PoC в настройках ОС.";
inline constexpr char switched_off[] = "Уведомления выключены.";
// The 60 repeats Gate::window, so the two must change together.
inline constexpr char suppressed[] = "Повтор события подавлен на 60 секунд.";
inline constexpr char handed_over[] = "Уведомление передано ОС. Показ баннера не подтверждён.";

inline constexpr Error settings_unavailable { "Настройки недоступны." };
inline constexpr Error save_failed { "Не удалось сохранить настройку." };
// send() returns this while the setting is off; switched_off above is the message after a
// successful switch-off.
inline constexpr Error switched_off_first { "Сначала включите уведомления." };
inline constexpr Error hand_off_failed { "Не удалось передать уведомление ОС." };

inline constexpr char title[] = "ZORV · Desktop QA";
inline constexpr char test_key[] = "qa-test";
inline constexpr char test_body[] = "Тестовое уведомление ZORV. Биржевые операции не выполнялись.";
inline constexpr char session_lost_body[] = "Сессия завершена. Кабинет закрыт. Откройте ZORV и войдите заново.";

inline constexpr char tooltip[] = "ZORV · Desktop QA";
// Labels only: the menu entries carry separate ids in install_tray, so rewording a label leaves
// its id unchanged.
inline constexpr char open_item[] = "Открыть ZORV";
inline constexpr char show_control_item[] = "Вход и уведомления";
inline constexpr char hide_item[] = "Скрыть окна";
inline constexpr char sign_out_item[] = "Выйти из аккаунта";
inline constexpr char quit_item[] = "Завершить ZORV";

} // namespace zorv::desktop::texts
