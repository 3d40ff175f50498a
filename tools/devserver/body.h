// Sends an answer's body in the form a fault asks for: its exact size, chunked, trickling.
//
// The body comes from a text or streams from a file, so a large package is never held in memory.
// Thread-safe: each call only touches its own response.
#pragma once

#include <cstdint>
#include <filesystem>
#include <httplib.h>
#include <string>

#include "faults.h"
#include "stop_signal.h"

namespace zorv::devserver {

struct Body {
    std::string text;
    // When set, the body is this file's bytes instead of `text`.
    std::filesystem::path file;
    std::string content_type { "application/json" };
};

// Sets `res`'s body from `body`, shaped by `fault` (body_size, chunked, trickle) when given.
// Returns false when the file cannot be read; `res` is then untouched.
bool send_body(httplib::Response& res, Body body, Fault const* fault, StopSignal& stop);

} // namespace zorv::devserver
