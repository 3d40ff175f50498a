// The HTML pages of the auth server: the sign-in form of the authorize step, the refusal of a bad
// authorize request, and the cabinet.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::devserver {

using Params = std::vector<std::pair<std::string, std::string>>;

// The form that asks who signs in; it posts `authorize_params` back with the chosen user.
std::string authorize_page(Params const& authorize_params);
// Why an authorize request was refused.
std::string refusal_page(std::string_view reason);
// The cabinet, for a request whose web-session cookie was `cookie_state` ("valid", "invalid",
// "missing") and belonged to `user_id` (empty when not valid). `origin` is the auth origin.
std::string cabinet_page(std::string_view origin, std::string_view host, int port, std::string_view path,
    std::string_view cookie_state, std::string_view user_id);
// "/desktop/empty".
std::string empty_page();

std::string html_escape(std::string_view text);

} // namespace zorv::devserver
