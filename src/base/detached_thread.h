// A service operation on a detached thread of its own, for work that must not wait on the main
// thread's loop nor hold up its caller: the session watcher, a presentation, a sign-out from the
// menu.
//
// The work owns what it uses (capture shared owners by value): nobody joins the thread, which may
// outlive its caller and run until the process ends. The program cannot go on without a thread it
// asked for, so when the system refuses one the process ends, naming `purpose` on stderr. An
// exception escaping `work` is a defect and ends the process too.
#pragma once

#include <functional>
#include <string_view>

namespace zorv {

void start_detached_thread(std::string_view purpose, std::function<void()> work);

} // namespace zorv
