#pragma once

// A cache kept per thread. qelvo-cli's commands run from a module loaded at run time, where a plain
// thread_local gets storage allocated on demand; the initial-exec model keeps it in the static block
// that the C library sets aside for such modules (these caches are a few pointers each). LeakSanitizer
// misreads the storage allocated on demand (glibc 2.36) and stops the process at its exit.
#if defined(__GNUC__)
#define QELVO_THREAD_CACHE thread_local __attribute__((tls_model("initial-exec")))
#else
#define QELVO_THREAD_CACHE thread_local
#endif
