/* Preloaded by fault_test.sh: pthread_create refuses (EAGAIN, as under an
   address-space or process limit) every thread after the first
   FAIL_THREADS_AFTER ones, so that a test can make the system refuse threads
   at a chosen point. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
static int made;
int pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
    static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    const char* after = getenv("FAIL_THREADS_AFTER");
    if (after && __atomic_fetch_add(&made, 1, __ATOMIC_RELAXED) >= atoi(after)) return EAGAIN;
    if (!real) real = dlsym(RTLD_NEXT, "pthread_create");
    return real(t, a, f, arg);
}
