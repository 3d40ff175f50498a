// The update service's texts for the user, in one place.
#pragma once

#include "base/result.h"

namespace zorv::updates::texts {

// fetch
inline constexpr Error client_unavailable { "Клиент обновлений недоступен." };
inline constexpr Error server_unreachable { "Сервер обновлений недоступен." };
// For a server that did answer, but with something invalid; the text above is for one that cannot
// be reached.
inline constexpr Error bad_answer { "Недопустимый ответ сервера обновлений." };
// The one text of this group that asks the user to try again later.
inline constexpr Error interrupted { "Загрузка прервана. Повторите позже." };
inline constexpr Error too_large { "Пакет обновления превышает допустимый размер." };

// Admission
inline constexpr Error channel_off { "Канал обновлений не активирован." };
inline constexpr Error already_running { "Обновление уже выполняется." };

// Check
inline constexpr Error manifest_not_json { "Некорректный каталог обновлений." };
inline constexpr Error platform_unsupported { "Платформа обновлений не поддерживается." };
// Both public-key parsers fail with this, and so does a libsodium that cannot start while reading
// the key.
inline constexpr Error bad_configuration { "Некорректная конфигурация обновлений." };
// The only error of `read_manifest`, so it does not tell which member was wrong.
inline constexpr Error manifest_rejected { "Каталог обновлений не принят." };
inline constexpr Error update_not_allowed { "Адрес или платформа обновления не разрешены." };

// Download
inline constexpr Error check_first { "Сначала проверьте обновления." };
inline constexpr Error address_not_allowed { "Адрес обновления не разрешён." };
inline constexpr Error package_unavailable { "Пакет недоступен." };
// Shared by signature parsing and verification: a malformed signature, a different key id and a
// failed check all look the same to the user.
inline constexpr Error not_verified { "Подпись или версия пакета не подтверждена. Установка запрещена." };

// Install
inline constexpr Error nothing_selected { "Обновление не выбрано." };
inline constexpr Error download_first { "Сначала скачайте и проверьте обновление." };
// Covers every failure of `install_package`, from a directory that cannot be made to a failed
// hand-over. It tells the user to restart and check the version before retrying.
inline constexpr Error install_failed {
    "Установка не завершена. Перезапустите ZORV и проверьте версию перед повторной попыткой."
};
inline constexpr Error not_from_package {
    "Эта копия ZORV установлена не из пакета. Установите новую версию тем же способом, каким установлена эта."
};

// Phase messages
inline constexpr char disabled_message[] = "Обновления QA отключены. Публичный канал ещё не активирован.";
inline constexpr char idle_message[] = "Проверьте обновления вручную. Установка перезапустит ZORV.";
// One text for two cases, no newer version or a paused channel, so the user cannot tell them
// apart.
inline constexpr char nothing_new_message[] = "Новых обновлений нет или канал приостановлен.";
inline constexpr char checking_message[] = "Проверяем обновления…";
inline constexpr char available_message[] = "Новая версия доступна. Сначала скачайте и проверьте подпись.";
inline constexpr char downloading_message[] = "Скачиваем пакет и проверяем подпись…";
// Asks the user to sign out before installing.
inline constexpr char verified_message[] = "Подпись и версия подтверждены. Выйдите из аккаунта перед установкой.";
inline constexpr char installing_message[] = "Установка и перезапуск ZORV…";

} // namespace zorv::updates::texts
