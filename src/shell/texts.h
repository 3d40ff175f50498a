// The shell's own user texts. Commands show them to the page verbatim.
#pragma once

#include "base/result.h"

namespace zorv::shell::texts {

// A command's arguments could not be decoded, or a native input it needs is not available.
inline constexpr Error invalid_arguments { "Недопустимые аргументы команды." };
// The permission layer did not grant the command to the calling page.
inline constexpr Error command_not_allowed { "Команда не разрешена." };
// No handler answered to the command name.
inline constexpr Error unknown_command { "Неизвестная команда." };
// A command was dropped without an answer (its worker ended, or the program is ending).
inline constexpr Error no_answer { "Команда не получила ответа." };

inline constexpr Error window_exists { "Окно с такой меткой уже существует." };
inline constexpr Error window_gone { "Окно закрыто." };
inline constexpr Error no_data_directory { "Каталог данных приложения недоступен." };
inline constexpr Error shell_gone { "Приложение завершается." };
inline constexpr Error no_display { "Нет доступа к графическому дисплею." };
inline constexpr Error tray_exists { "Значок с таким идентификатором уже существует." };
inline constexpr Error tray_unavailable { "Не удалось создать значок в трее." };
inline constexpr Error menu_unavailable { "Не удалось построить меню." };
// A local-page request from outside the local pages, or for a file that is not there.
inline constexpr Error not_local { "Страница недоступна." };
// The engine could not carry out a web view's data-store operation.
inline constexpr Error data_store_failed { "Хранилище веб-данных недоступно." };
// A window's trusted server certificate is not a readable PEM certificate.
inline constexpr Error certificate_unusable { "Сертификат сервера непригоден." };
// The engine could not be given a window's local-network rule, so the window was not made.
inline constexpr Error local_network_rule_failed { "Не удалось закрыть странице доступ к локальной сети." };
// A window's page did not load, even in a new web process.
inline constexpr Error page_not_loaded { "Страница не загрузилась." };
// A script run in a page (test binaries only) failed or threw.
inline constexpr Error script_failed { "Сценарий страницы не выполнен." };

// The standard items of the application menu as GTK labels them in Russian, with their mnemonics.
// Quit is GNOME's own word for ending an application, which also keeps it apart from signing out.
inline constexpr char quit_item[] = "_Завершить";
inline constexpr char cut_item[] = "В_ырезать";
inline constexpr char copy_item[] = "_Копировать";
inline constexpr char paste_item[] = "Вст_авить";
inline constexpr char select_all_item[] = "Выделить вс_ё";

// The label of a notification's default action, which brings the control window forward.
inline constexpr char notification_action_label[] = "Вход и уведомления";

} // namespace zorv::shell::texts
