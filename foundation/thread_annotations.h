// Annotations for clang's thread-safety analysis (-Wthread-safety): which
// mutex guards a field, which functions need it held or take it. Other
// compilers see nothing. Used through foundation/mutex.h's annotated mutexes.
#pragma once

#if defined(__clang__)
#define SVC_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SVC_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) SVC_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY SVC_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) SVC_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) SVC_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) SVC_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) SVC_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SVC_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) SVC_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) SVC_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) SVC_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) SVC_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS SVC_THREAD_ANNOTATION(no_thread_safety_analysis)
