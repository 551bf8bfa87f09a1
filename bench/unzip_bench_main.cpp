// bench_unzip: starts bench/unzip_bench.py with the zp it measures and the folder of its corpus.
#include <unistd.h>

#include <cstdio>

int main() {
  char Python[] = "python3";
  char Script[] = ZP_UNZIP_BENCH_SCRIPT;
  char Zp[] = ZP_UNZIP_BENCH_ZP;
  char Work[] = ZP_UNZIP_BENCH_WORK;
  char* Args[] = {Python, Script, Zp, Work, nullptr};
  execvp(Python, Args);
  std::perror("bench_unzip: cannot start python3");
  return 1;
}
