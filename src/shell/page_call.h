// One call from a page, from the bridge to the program's invoke handler: the caller's identity,
// the permission layer and the decoding of the arguments, in that order.
//
// 1. The sending document must be the view's current document: the URL it reports for itself
//    (read by the bridge in a script world the page cannot reach) must match the view's current
//    URL, fragment aside. A sub-frame never gets the bridge; a document that is being navigated
//    away reports its own, old URL and is refused.
// 2. The grant is decided on the command name, the window's label and whether that page is local.
// 3. Only then are the arguments read, at most max_arguments_size bytes of JSON text nested at
//    most max_arguments_depth deep (the arguments object itself counts as one), and parsed.
// The control page sends a few dozen bytes, one level deep; the bounds are far above that and
// keep a hostile page from making the main thread copy or recurse through a large value.
//
// Main thread only.
#pragma once

#include "shell/ipc.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::shell {

class App;

inline constexpr std::size_t max_command_size = 64;
inline constexpr std::size_t max_document_url_size = 8 * 1024;
inline constexpr std::size_t max_arguments_size = 64 * 1024;
inline constexpr int max_arguments_depth = 8;

struct PageMessage {
    std::string command;      // empty when the message carried none, or a longer one
    std::string document_url; // the sending document's URL; empty when unknown
    // The arguments as JSON text when they are at most `limit` bytes, nullopt otherwise. Called at
    // most once, after the grant.
    std::function<std::optional<std::string>(std::size_t limit)> read_arguments;
};

// Decides the call and, when it passes, hands it to the invoke handler; every outcome answers
// through `reply`.
void handle_page_call(App const& app, Window caller, PageMessage const& message, Reply reply);

// True when `text` nests arrays and objects at most `limit` deep. Linear and without recursion;
// it does not check that the text is JSON.
bool json_depth_within(std::string_view text, int limit);

} // namespace zorv::shell
