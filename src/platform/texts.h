// The platform services' failure texts, the HTTP client's among them. Callers usually replace them
// with their own.
#pragma once

#include "base/result.h"

namespace zorv::platform::texts {

inline constexpr Error store_unavailable { "Системное хранилище недоступно." };
inline constexpr Error store_failed { "Ошибка системного хранилища." };
inline constexpr Error browser_failed { "Не удалось открыть системный браузер." };
inline constexpr Error package_not_installed { "Пакет не установлен системой пакетов." };

} // namespace zorv::platform::texts

namespace zorv::http {

// The HTTP client's failures (platform/http_client.h).

// The system has no TLS, or the extra certificate authority is not a PEM certificate.
inline constexpr Error unavailable { "HTTP client unavailable" };
// No answer head: name resolution, connection, TLS, sending, or the head limit.
inline constexpr Error unreachable { "Сервер недоступен." };
// The head arrived, but the body broke off: the read limit, or the connection failed.
inline constexpr Error interrupted { "Ответ сервера прерван." };
// More body bytes arrived than the caller allows.
inline constexpr Error too_large { "Ответ сервера слишком велик." };
// The head announced a Content-Length above what the caller allows; no body was read.
inline constexpr Error announced_too_large { "Сервер объявил слишком большой ответ." };

} // namespace zorv::http
