// Runs a command and prints the peak resident set size the kernel recorded for it, so that the
// entry-point bench can report the memory of the flat-array yardsticks without /usr/bin/time,
// which not every machine has. Kept out of bench/*.cpp, which all go into the Google Benchmark
// executable.
// Usage: peak_rss COMMAND [ARGS...]; passes the command's output through, then prints
// "@peak_kb N" and exits with the command's status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: peak_rss COMMAND [ARGS...]\n");
    return 2;
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("peak_rss: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    std::perror("peak_rss: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0) {
    std::perror("peak_rss: wait4");
    return 2;
  }
  // ru_maxrss is in kilobytes on Linux.
  std::printf("@peak_kb %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
