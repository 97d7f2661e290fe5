/* Linked into every sanitized program of the 32-bit tree: no leak check at exit where the
   kernel offers no ptrace, as under user-mode QEMU, since the leak checker stops the world with
   ptrace and spins for ever without it. The answer holds however the program is started (by
   ctest, by hand under qemu-i386, through a binfmt handler) and whatever ASAN_OPTIONS says. */
#include <errno.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Asked by the leak checker before it checks: non-zero turns the check off. Natively a peek
   at process 0 fails with ESRCH; only a missing ptrace answers ENOSYS. */
__attribute__((visibility("default"), used)) int __lsan_is_turned_off(void)
{
    static int answer = -1;
    if (answer < 0) {
        errno = 0;
        answer = syscall(SYS_ptrace, PTRACE_PEEKUSER, 0, 0, 0) == -1 && errno == ENOSYS;
    }
    return answer;
}
