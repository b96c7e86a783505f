// Clang thread-safety annotations; they compile to nothing under other compilers.
#pragma once

#if defined(__clang__)
#define ZC_THREAD_ANNOTATION(x) __attribute__((x))
#else
// The argument is dropped, so the names inside an annotation are never compiled here.
#define ZC_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZC_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZC_THREAD_ANNOTATION(scoped_lockable)
#define ACQUIRE(...) ZC_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZC_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ZC_THREAD_ANNOTATION(no_thread_safety_analysis)
// A field marked GUARDED_BY(mutex_) may be touched only while mutex_ is held; Clang checks this at
// compile time under -Wthread-safety.
#define GUARDED_BY(x) ZC_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) ZC_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The opposite of REQUIRES: the caller must not hold the lock.
#define EXCLUDES(...) ZC_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZC_THREAD_ANNOTATION(lock_returned(x))
