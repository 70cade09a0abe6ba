/* A library that a member could have the loader put into the application program
   (LD_PRELOAD): at load it notes that its code runs there, in the file named by
   VELMORA_PRELOAD_MARK. Built without the sanitizers, so any program can load it. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void markLoaded(void) {
    const char* mark = getenv("VELMORA_PRELOAD_MARK");
    if (!mark) return;
    int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!write(fd, "loaded\n", 7);
    close(fd);
}
