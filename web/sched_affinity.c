// What emscripten's libc declares but does not define and UsableCores asks for: the set
// of CPUs the process may run on. This build runs without threads, so on one CPU.
#define _GNU_SOURCE
#include <sched.h>
#include <string.h>

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
    (void)pid;
    memset(set, 0, size);
    CPU_SET_S(0, size, set);
    return 0;
}

int __sched_cpucount(size_t size, const cpu_set_t* set) {
    int count = 0;
    const unsigned char* bytes = (const unsigned char*)set;
    for (size_t i = 0; i < size; i++)
        for (unsigned char b = bytes[i]; b; b &= (unsigned char)(b - 1)) count++;
    return count;
}
