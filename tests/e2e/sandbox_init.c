/* The sandbox's own init (tests/e2e/sandbox.sh):
 *
 *   sandbox_init COMMAND [ARGUMENT]...
 *
 * runs COMMAND as its one child, in a process group of its own, with default signal actions and an
 * empty signal mask; passes every signal it receives on to that group (as a terminal's interrupt reaches
 * a whole job, so a shell waiting for a program ends too); reaps every process that ends as its child
 * (in a PID namespace orphans become the children of its first process); and ends with the child's exit
 * status, or 128 + N when signal N ended it. As the first process of a PID namespace its end ends everything left in
 * there; the command itself is never that first process, which the kernel shields from every signal it
 * has no handler for. 125 when the command cannot be started at all.
 *
 * No sanitizer: it may be the first process of a namespace, where a sanitizer's own helpers fail. */

#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: sandbox_init COMMAND [ARGUMENT]...\n", stderr);
    return 125;
  }
  /* Every signal waits in the mask until sigwaitinfo takes it; none is lost to an inherited "ignore"
   * (a shell starts its background jobs with SIGINT and SIGQUIT ignored). */
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, NULL);
  for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL); /* SIGKILL, SIGSTOP: refused, harmless */

  const pid_t child = fork();
  if (child < 0) {
    fprintf(stderr, "sandbox_init: cannot start %s: %s\n", argv[1], strerror(errno));
    return 125;
  }
  if (child == 0) {
    (void)setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    execvp(argv[1], argv + 1);
    const int error = errno;
    fprintf(stderr, "sandbox_init: cannot run %s: %s\n", argv[1], strerror(error));
    _exit(error == ENOENT ? 127 : 126);
  }

  (void)setpgid(child, child); /* either of the two calls makes it, whichever runs first */
  for (;;) {
    siginfo_t info;
    const int number = sigwaitinfo(&all, &info);
    if (number < 0) continue; /* EINTR */
    if (number != SIGCHLD) {
      /* The child may have ended a moment ago (its SIGCHLD follows), or left its group. */
      if (kill(-child, number) != 0) (void)kill(child, number);
      continue;
    }
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
      if (ended == child) return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
  }
}
