// Lock annotations for clang's thread-safety analysis (-Wthread-safety).
// Under other compilers they expand to nothing. A field marked
// GUARDED_BY(mu) may only be touched while mu is held; a function marked
// REQUIRES(mu) is called with mu held, ACQUIRE/RELEASE take and give it back,
// EXCLUDES(mu) is called without it.
#pragma once

#if defined(__clang__)
#define STEADIFY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define STEADIFY_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) STEADIFY_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY STEADIFY_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) STEADIFY_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) STEADIFY_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) STEADIFY_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) STEADIFY_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) STEADIFY_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) STEADIFY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) STEADIFY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) STEADIFY_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) STEADIFY_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) STEADIFY_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS STEADIFY_THREAD_ANNOTATION(no_thread_safety_analysis)
