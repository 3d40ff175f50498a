// Keeps the memory of the program's processes out of core dumps and away from other processes.
//
// Tokens pass through far more memory than our zeroing buffers: libsoup's and GnuTLS's buffers,
// the D-Bus messages of the credential store, GLib's and WebKit's copies of the cabinet's cookie.
// Marking our own blocks MADV_DONTDUMP would leave all of those in a dump, so the whole process is
// made not dumpable instead: the kernel then writes no core file and starts no crash handler for
// it, and a process of the same user without CAP_SYS_PTRACE can neither attach to it nor read its
// memory or environment through /proc. A debugger that starts the program keeps tracing it.
//
// WebKit's web and network processes (the network process holds the cabinet's cookie) are
// programs of their own, and execve makes a process dumpable again; no hook of WebKit runs in the
// network process to undo that. They inherit resource limits, though: a soft core limit of 0 keeps
// their core files unwritten, and crash handlers that honour the limit (systemd-coredump) keep no
// core either. The hard limit stays, so that a developer can raise it for one of them.
#include "shell/gtk/process_start.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace zorv::shell::gtk {

void keep_out_of_dumps()
{
    // Neither call can fail with these arguments on Linux.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit core {};
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &core);
    }
}

} // namespace zorv::shell::gtk
