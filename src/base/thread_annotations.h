// Clang's thread-safety annotations (https://clang.llvm.org/docs/ThreadSafetyAnalysis.html).
//
// With clang and -Wthread-safety the compiler checks that guarded data is touched only under its
// lock, that locks are taken in their declared order and released on every path. Other compilers
// see empty macros. Use them with zorv::Mutex (base/mutex.h): std::mutex carries no capability.
#pragma once

#if defined(__clang__)
#define ZORV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZORV_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex").
#define CAPABILITY(x) ZORV_THREAD_ANNOTATION(capability(x))
// An RAII type that holds a capability from construction to destruction.
#define SCOPED_CAPABILITY ZORV_THREAD_ANNOTATION(scoped_lockable)

// Data read and written only while holding the given lock; for a pointer, the data it points to.
#define GUARDED_BY(x) ZORV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZORV_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock order: this lock is taken before (after) the given ones, never the other way round.
#define ACQUIRED_BEFORE(...) ZORV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZORV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller must hold the locks on entry (and still holds them on return).
#define REQUIRES(...) ZORV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes, releases or tries to take the locks (none named: the object itself).
#define ACQUIRE(...) ZORV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZORV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZORV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the locks: the function takes them itself.
#define EXCLUDES(...) ZORV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function returns a reference to the given lock.
#define RETURN_CAPABILITY(x) ZORV_THREAD_ANNOTATION(lock_returned(x))

// Turns the analysis off for one function whose locking it cannot follow; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS ZORV_THREAD_ANNOTATION(no_thread_safety_analysis)
