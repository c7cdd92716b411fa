// Linked into every program of a thread-sanitizer build, and only there.
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child borrows the
// parent's memory, thread and all, until it execs. The sanitizer's clone interceptor takes
// every clone for a fork and runs its after-fork bookkeeping in the child, which here is
// the parent's own state: from then on the parent counts as a forked child of a threaded
// process (it would refuse every later thread) and the thread that started the process
// has its synchronisation ignored, so every hand-over it makes afterwards reads as a race.
// Such a child never runs beside its parent, so it needs none of that: this definition,
// which the programs' references to clone bind to before the interceptor, passes those
// calls straight to the C library and leaves every other clone to the sanitizer.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

namespace {

using CloneFn = int (*)(int (*)(void *), void *, int, void *, ...);

CloneFn find(void *where)
{
    return reinterpret_cast<CloneFn>(dlsym(where, "clone"));
}

} // namespace

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    const bool vforkLike = (flags & CLONE_VM) && (flags & CLONE_VFORK);
    static const CloneFn libc = find(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD));
    static const CloneFn intercepted = find(RTLD_NEXT);
    const CloneFn target = vforkLike && libc ? libc : intercepted;
    return target(fn, stack, flags, arg, parentTid, tls, childTid);
}
