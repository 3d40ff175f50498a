// The auth service's texts for the user, in one place.
#pragma once

#include "base/result.h"

namespace zorv::auth::texts {

// The texts kept as char arrays are not failures: signed_out, for one, becomes the message of the
// status, while an Error is returned through a Result.
inline constexpr char sign_in_prompt[] = "Войдите через системный браузер.";

// The auth server client.
inline constexpr Error server_unreachable { "Сервер входа недоступен. Кабинет закрыт." };
inline constexpr Error session_invalid { "Сессия недействительна. Войдите заново." };
inline constexpr Error bad_answer { "Некорректный ответ сервера." };
inline constexpr Error bad_session { "Некорректная сессия сервера." };

// The credential store and the sign-out marker.
inline constexpr Error store_unavailable { "Системное хранилище недоступно." };
// Returned before the store is asked: the record could not be written as JSON.
inline constexpr Error save_failed { "Не удалось сохранить вход." };
// Made transient by save when the store could not be reached, and left lasting when the store
// answered and refused.
inline constexpr Error store_write_failed { "Нет доступа к Keychain / Credential Manager. Вход не сохранён." };
inline constexpr Error unblock_failed { "Не удалось разрешить восстановление сессии." };
// Concerns the marker's directory, not the credential store: it has no path, cannot be created or
// cannot be made owner-only.
inline constexpr Error storage_unavailable { "Хранилище недоступно." };
// The marker file itself could not be written. Sign-out reports this ahead of a failed deletion,
// after carrying out its remaining steps.
inline constexpr Error block_failed { "Не удалось заблокировать восстановление сессии." };

// Browser sign-in.
inline constexpr Error updating_before { "Выполняется обновление. Дождитесь перезапуска ZORV." };
inline constexpr Error updating { "Выполняется обновление." };
inline constexpr Error cancelled { "Вход отменён." };
inline constexpr char waiting_for_browser[] = "Ожидаем подтверждение входа…";
inline constexpr Error clear_failed { "Не удалось очистить прежний вход." };
inline constexpr Error listener_failed { "Не удалось открыть callback входа." };
inline constexpr Error listener_blocking { "Callback недоступен." };
inline constexpr Error browser_failed { "Не удалось открыть системный браузер." };
inline constexpr Error timed_out { "Вход отменён или время ожидания истекло." };
inline constexpr Error listener_closed { "Callback входа закрыт." };

// Sign-out, resume and the update hand-off.
inline constexpr char signed_out[] = "Вы вышли. Локальный кабинет закрыт.";
// Seen from a sign-out only when the marker was written, so resume is blocked although the item
// may remain.
inline constexpr Error delete_failed { "Не удалось удалить запись из системного хранилища." };
// Decided by the marker alone, before the credential store is asked.
inline constexpr Error resume_blocked { "Восстановление отключено после выхода. Выполните новый вход." };
// Covers both an empty item and a failed read; only a read that could not reach the store makes it
// transient.
inline constexpr Error nothing_stored { "Сохранённого входа нет или системное хранилище недоступно." };
// The item holds text that read_stored rejects, for example a record without its expires member.
inline constexpr Error stored_damaged { "Сохранённый вход повреждён." };
// Stands for each refusal of usable, so also for a record of another origin or a malformed refresh
// token.
inline constexpr Error stored_expired { "Сохранённый вход истёк." };
inline constexpr Error resume_other_user { "Аккаунт изменился. Войдите заново." };
// prepare_update returns this in each phase but SignedOut, and also while tokens are still held,
// so a sign-in under way holds the update back.
inline constexpr Error sign_out_first { "Сначала выйдите из аккаунта и завершите вход перед обновлением." };

// The session watcher.
inline constexpr Error cabinet_gone { "Кабинет закрыт." };
inline constexpr Error account_changed { "Аккаунт изменился." };

// The cabinet and its web session.
inline constexpr Error cabinet_failed { "Не удалось открыть кабинет." };
inline constexpr char cabinet_title[] = "ZORV · предварительная версия";
inline constexpr char signed_in[] = "Вход подтверждён. Данные кабинета находятся в отдельном временном WebView.";
inline constexpr Error bad_origin { "Недопустимый auth origin." };
inline constexpr Error bad_host { "Недопустимый auth host." };
inline constexpr Error cookie_refused { "Не удалось установить защищённую web-сессию." };
inline constexpr Error cookie_unreadable { "Не удалось проверить web-сессию." };
inline constexpr Error cookie_unconfirmed { "Web-сессия не подтверждена. Кабинет не открыт." };
// Auth::present gives this for a web session of another user, a malformed one, or a lifetime
// outside 1 to 30.
inline constexpr Error session_changed { "Сессия изменилась. Войдите заново." };
// Auth::present looks for the window again after the server has answered, so this also covers a
// cabinet closed during the wait.
inline constexpr Error cabinet_closed { "Кабинет закрыт. Войдите заново." };

// The loopback answers.
inline constexpr char callback_accepted[] = "Вход завершён. Вернитесь в ZORV.";
inline constexpr char callback_refused[] = "Некорректный callback.";

} // namespace zorv::auth::texts
