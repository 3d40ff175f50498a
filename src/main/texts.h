// The program's own user texts: the caller check, the commands' failures, the control window, the
// command line and the start-up failures printed to standard error.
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

// The application menu's second submenu, the standard Edit menu under its Russian name.
inline constexpr char edit_menu[] = "Правка";

// What --help prints; a fault on the command line prints it after the fault.
inline constexpr char usage[] = "Использование: zorv-desktop [ПАРАМЕТР]\n"
                                "Запускает ZORV Preview: вход в кабинет ZORV через системный браузер\n"
                                "и кабинет в отдельном окне. Если программа уже запущена, выводит\n"
                                "её окно на передний план.\n"
                                "\n"
                                "Параметры:\n"
                                "  -h, --help     показать эту справку и выйти\n"
                                "  -V, --version  показать версию и выйти\n";
// Followed by the argument in «».
inline constexpr char unknown_option[] = "zorv-desktop: неизвестный параметр ";
inline constexpr char unexpected_argument[] = "zorv-desktop: лишний аргумент ";

// Printed before the reason when the program cannot start.
inline constexpr char start_failed[] = "Не удалось запустить ZORV.";
inline constexpr char configuration_thread_failed[] = "Не удалось запустить поток конфигурации.";

} // namespace zorv::app::texts
