#include "confinement.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Confinement {

namespace {

#ifdef QELVO_SANITIZER_BUILD
    constexpr bool sanitizerBuild = true;
#else
    constexpr bool sanitizerBuild = false;
#endif

    QString failure(const char* step, int error)
    {
        return QString::fromLatin1(step) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    }

    bool setLimit(int resource, rlim_t soft, rlim_t hard)
    {
        const rlimit limit { soft, hard };
        return ::setrlimit(resource, &limit) == 0;
    }

    // The calls the worker's loop and Qt's script engine make once started (found by running the
    // script cases under a filter that reported every other call). Everything else fails with EPERM;
    // starting a program or reaching into another process ends the worker at once.
    QString installFilter()
    {
        scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
        if (!ctx)
            return QStringLiteral("seccomp_init failed");
        int rc = 0;
        const auto allow = [&](int call, unsigned count = 0, const scmp_arg_cmp* args = nullptr) {
            if (rc == 0)
                rc = seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, call, count, args);
        };
        const auto act = [&](uint32_t action, int call) {
            if (rc == 0)
                rc = seccomp_rule_add(ctx, action, call, 0);
        };
        // Requests on 0, answers on 1, the worker's own messages on 2.
        const scmp_arg_cmp fd0 = SCMP_A0(SCMP_CMP_EQ, 0);
        const scmp_arg_cmp fd1 = SCMP_A0(SCMP_CMP_EQ, 1);
        const scmp_arg_cmp fd2 = SCMP_A0(SCMP_CMP_EQ, 2);
        allow(SCMP_SYS(read), 1, &fd0);
        allow(SCMP_SYS(write), 1, &fd1);
        allow(SCMP_SYS(write), 1, &fd2);
        allow(SCMP_SYS(writev), 1, &fd2);
        // The watchdog's view of the worker's memory, opened before the filter.
        allow(SCMP_SYS(pread64));
        allow(SCMP_SYS(close));
        // Memory, never executable: the engine interprets, so no page of machine code is made.
        const scmp_arg_cmp noExec = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
        allow(SCMP_SYS(mmap), 1, &noExec);
        allow(SCMP_SYS(mprotect), 1, &noExec);
        allow(SCMP_SYS(munmap));
        allow(SCMP_SYS(mremap));
        allow(SCMP_SYS(madvise));
        allow(SCMP_SYS(brk));
        // Threads of its own (the watchdog), not processes: glibc falls back from clone3, whose flags
        // a filter cannot see, to clone.
        const scmp_arg_cmp thread = SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD);
        allow(SCMP_SYS(clone), 1, &thread);
        act(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
        allow(SCMP_SYS(futex));
        allow(SCMP_SYS(set_robust_list));
        allow(SCMP_SYS(rseq));
        allow(SCMP_SYS(gettid));
        allow(SCMP_SYS(getpid));
        allow(SCMP_SYS(sched_yield));
        allow(SCMP_SYS(sched_getaffinity));
        allow(SCMP_SYS(rt_sigprocmask));
        allow(SCMP_SYS(rt_sigreturn));
        allow(SCMP_SYS(exit));
        allow(SCMP_SYS(exit_group));
        // abort() signals its own thread.
        const scmp_arg_cmp self = SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(::getpid()));
        allow(SCMP_SYS(tgkill), 1, &self);
        // Time.
        allow(SCMP_SYS(clock_gettime));
        allow(SCMP_SYS(clock_getres));
        allow(SCMP_SYS(gettimeofday));
        allow(SCMP_SYS(clock_nanosleep));
        allow(SCMP_SYS(nanosleep));
        allow(SCMP_SYS(getrusage));
        allow(SCMP_SYS(getrandom));
        for (const int call : { SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
                 SCMP_SYS(process_vm_writev) })
            act(SCMP_ACT_KILL_PROCESS, call);
        // Every thread at once: Qt may have started one before.
        if (rc == 0)
            rc = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
        if (rc == 0)
            rc = seccomp_load(ctx);
        seccomp_release(ctx);
        return rc == 0 ? QString() : failure("seccomp", -rc);
    }

} // namespace

void closeInheritedDescriptors()
{
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
    // Kernels before 5.9.
    const long last = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (last > 0 ? last : 1024); ++fd)
        ::close(int(fd));
}

Outcome apply(const Limits& limits)
{
    Outcome out;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        out.error = failure("PR_SET_NO_NEW_PRIVS", errno);
        return out;
    }
    // A crash leaves no core with page data, and a worker that loops in a step the watchdog cannot
    // interrupt ends within the processor time.
    if (!setLimit(RLIMIT_CORE, 0, 0)
        || !setLimit(RLIMIT_CPU, rlim_t(limits.cpuSeconds), rlim_t(limits.cpuSeconds) + 1)) {
        out.error = failure("setrlimit", errno);
        return out;
    }
    // The sanitizers' runtimes reserve terabytes of address space and make calls of their own at any
    // moment (their reports open files); such a build runs its workers without the cap and the filter,
    // and without the file-size limit: unfiltered, Qt's engine backs its memory with memfd files.
    if (sanitizerBuild) {
        out.level = Level::NoFilter;
        return out;
    }
    // Nothing written anywhere. The filter refuses memfd_create, so the engine's memory is anonymous
    // and never counts as a file.
    if (!setLimit(RLIMIT_FSIZE, 0, 0)
        || !setLimit(RLIMIT_AS, rlim_t(limits.addressSpaceBytes), rlim_t(limits.addressSpaceBytes))) {
        out.error = failure("setrlimit", errno);
        return out;
    }
    out.error = installFilter();
    out.level = out.error.isEmpty() ? Level::Full : Level::None;
    return out;
}

QString describe(Level level)
{
    switch (level) {
    case Level::Full:
        return QStringLiteral("confined");
    case Level::NoFilter:
        return QStringLiteral(
            "limits only (sanitizer build: no system-call filter, no address-space or file-size cap)");
    case Level::None:
        break;
    }
    return QStringLiteral("unconfined (no system-call filter on this platform)");
}

} // namespace Confinement
