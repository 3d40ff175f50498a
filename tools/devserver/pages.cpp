#include "pages.h"

namespace zorv::devserver {

namespace {

constexpr std::string_view head = R"(<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<style>
body { font: 15px/1.5 sans-serif; margin: 2em auto; max-width: 44em; padding: 0 1em; }
.valid { color: #1a7f37; } .invalid, .missing { color: #cf222e; }
li { margin: .2em 0; } code { background: #eee; padding: 0 .2em; }
</style>
)";

// Users the form offers; "poc-a" and "poc-b" are ids the program must refuse.
constexpr std::string_view offered_users[] = { "dev-user", "dev-user-2", "poc-a", "poc-b" };

} // namespace

std::string html_escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string authorize_page(Params const& authorize_params)
{
    std::string page(head);
    page += "<title>ZORV dev sign-in</title>\n</head>\n<body>\n<h1>ZORV dev sign-in</h1>\n";
    page += "<p>The desktop program asks to sign in. Pick a user or type one, then approve.</p>\n";
    page += "<form id=\"sign-in\" method=\"post\" action=\"/desktop/authorize/approve\">\n";
    for (auto const& [name, value] : authorize_params)
        page += "<input type=\"hidden\" name=\"" + html_escape(name) + "\" value=\"" + html_escape(value) + "\">\n";
    page += "<p><label for=\"user-pick\">User</label>\n<select id=\"user-pick\" name=\"user_pick\">\n";
    for (auto const user : offered_users)
        page += "<option>" + html_escape(user) + "</option>\n";
    page += "</select></p>\n";
    page += "<p><label for=\"user-typed\">or another user id</label>\n"
            "<input id=\"user-typed\" name=\"user_id\" maxlength=\"256\" autocomplete=\"off\"></p>\n";
    page += "<p><button id=\"approve\" type=\"submit\" name=\"decision\" value=\"approve\">Approve</button>\n"
            "<button id=\"deny\" type=\"submit\" name=\"decision\" value=\"deny\">Deny</button></p>\n";
    page += "</form>\n</body>\n</html>\n";
    return page;
}

std::string refusal_page(std::string_view reason)
{
    std::string page(head);
    page += "<title>ZORV dev sign-in refused</title>\n</head>\n<body>\n<h1>Sign-in request refused</h1>\n";
    page += "<p id=\"reason\">" + html_escape(reason) + "</p>\n</body>\n</html>\n";
    return page;
}

std::string cabinet_page(std::string_view origin, std::string_view host, int port, std::string_view path,
    std::string_view cookie_state, std::string_view user_id)
{
    auto const o = std::string(origin);
    auto const h = std::string(host);
    auto const p = std::to_string(port);
    struct Link {
        char const* id;
        std::string href;
        char const* what;
        char const* attributes;
    };
    Link const links[] = {
        { "nav-same-origin", o + "/app/next#limits", "same origin", "" },
        { "nav-relative", "/app/relative", "same origin, relative link", "" },
        { "nav-default-port", "https://" + h + "/app/", "same host without the port (443)", "" },
        { "nav-port-443", "https://" + h + ":443/app/", "same host, port 443 spelt out", "" },
        { "nav-http", "http://" + h + ":" + p + "/app/", "http on the same host and port", "" },
        { "nav-wss", "wss://" + h + ":" + p + "/app/", "wss on the same host and port", "" },
        { "nav-subdomain", "https://sub." + h + ":" + p + "/app/", "a sub-domain", "" },
        { "nav-user", "https://user@" + h + ":" + p + "/app/", "a user name in the URL", "" },
        { "nav-user-password", "https://user:secret@" + h + ":" + p + "/app/", "user name and password", "" },
        { "nav-about-blank", "about:blank", "about:blank", "" },
        { "nav-data", "data:text/html,%3Cp%3Edata%3C%2Fp%3E", "a data: URL", "" },
        { "nav-blob", "#", "a blob: URL of this origin (made by script)", "" },
        { "nav-target-blank", o + "/app/blank", "target=_blank", " target=\"_blank\"" },
        { "download-attachment", o + "/app/download/attachment.txt", "a download (Content-Disposition: attachment)", "" },
        { "download-attribute", o + "/app/download/plain.txt", "a download (&lt;a download&gt;)", " download" },
    };

    std::string page(head);
    // A tint of its own, which neither an empty view nor a window not yet drawn shows: a picture
    // of the cabinet tells whether this page has been painted.
    page += "<style>html { background: #dfe8f1; }</style>\n";
    page += "<title>ZORV cabinet (dev)</title>\n</head>\n";
    page += "<body data-session=\"" + html_escape(cookie_state) + "\">\n<h1>ZORV cabinet (dev)</h1>\n";
    page += "<p id=\"session\" class=\"" + html_escape(cookie_state) + "\" data-state=\"" + html_escape(cookie_state)
        + "\" data-user=\"" + html_escape(user_id) + "\">Web-session cookie: " + html_escape(cookie_state);
    if (!user_id.empty())
        page += " (user <code>" + html_escape(user_id) + "</code>)";
    page += "</p>\n<p>Requested path: <code id=\"path\">" + html_escape(path) + "</code>, location: <code id=\"location\"></code></p>\n";
    page += "<h2>Navigation</h2>\n<ul>\n";
    for (auto const& link : links)
        page += "<li><a id=\"" + std::string(link.id) + "\" href=\"" + html_escape(link.href) + "\"" + link.attributes + ">"
            + link.what + "</a></li>\n";
    page += "<li><button id=\"window-open\" type=\"button\">window.open of this origin</button></li>\n";
    page += "</ul>\n<script>\n"
            "document.getElementById('location').textContent = location.href;\n"
            "const blob = new Blob(['<p>blob</p>'], { type: 'text/html' });\n"
            "document.getElementById('nav-blob').href = URL.createObjectURL(blob);\n"
            "document.getElementById('window-open').addEventListener('click', () => window.open('"
        + o + "/app/opened', 'zorv-opened'));\n"
              "</script>\n</body>\n</html>\n";
    return page;
}

std::string empty_page()
{
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title></title></head><body></body></html>\n";
}

} // namespace zorv::devserver
