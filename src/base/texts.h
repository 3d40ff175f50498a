// The user texts of the base helpers, in one place.
#pragma once

#include "base/result.h"

namespace zorv::http {

// The HTTP client's failures (base/http_client.h).

// libcurl cannot be initialised or has no TLS.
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
