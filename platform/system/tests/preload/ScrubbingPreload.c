/* A library that a member has the loader put into a program, and that then hides what a
   reader of /proc would see: at load it overwrites the names of the LD_ variables in the
   process's own environment block (what /proc/<pid>/environ shows) and makes the process
   non-dumpable, as the application program makes itself. When VELMORA_PRELOAD_MARK names a
   file, it notes there that its code ran. Built without the sanitizers, so any program can
   load it. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

__attribute__((constructor)) static void scrub(void) {
    const char* mark = getenv("VELMORA_PRELOAD_MARK");
    if (mark) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!write(fd, "loaded\n", 7);
            close(fd);
        }
    }
    /* The strings still lie in the block the kernel laid out at exec: rename them in place. */
    for (char** entry = environ; *entry; ++entry)
        if (strncmp(*entry, "LD_", 3) == 0) memcpy(*entry, "XX_", 3);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
