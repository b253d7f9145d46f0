/* Preloaded into a recording program by the kill and slow-disk tests. It watches the write calls that reach
 * regular files below VOLTVIEW_SHIM_DIR (write, pwrite, writev, pwritev and their 64-bit names, fsync,
 * fdatasync, ftruncate, fallocate, rename and renameat2 count too, as steps of a file's write sequence):
 *   VOLTVIEW_SHIM_KILL_AT=N   the process is killed (SIGKILL) just before the N-th such call, from 1;
 *   VOLTVIEW_SHIM_DELAY_MS=M  each such call is held back M milliseconds first: a slow disk;
 *   VOLTVIEW_SHIM_FULL_FROM=N the N-th such call and every later write fails with ENOSPC: a full disk;
 *   VOLTVIEW_SHIM_COUNT=FILE  at exit, the number of such calls made is written to FILE;
 *   VOLTVIEW_SHIM_LOG=FILE    each such call, before it is made, adds a line "N SECONDS" to FILE (SECONDS on
 *                             the monotonic clock), the killed one too;
 *   VOLTVIEW_SHIM_FREE_BYTES=N statvfs and fstatvfs of the folder say it has N bytes free less what its files
 *                             hold: a small disk that fills as the recording grows.
 * With none of them set it only passes the calls on. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static atomic_long calls;
static long killAt = -1;
static long fullFrom = -1;
static long delayMs;
static long long freeBytes = -1;
static int logFd = -1;
static char dir[PATH_MAX];
static size_t dirLength;

__attribute__((constructor)) static void configure(void) {
    const char *d = getenv("VOLTVIEW_SHIM_DIR");
    if (d && realpath(d, dir))
        dirLength = strlen(dir);
    const char *k = getenv("VOLTVIEW_SHIM_KILL_AT");
    if (k)
        killAt = atol(k);
    const char *f = getenv("VOLTVIEW_SHIM_FULL_FROM");
    if (f)
        fullFrom = atol(f);
    const char *l = getenv("VOLTVIEW_SHIM_LOG");
    if (l)
        logFd = open(l, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const char *b = getenv("VOLTVIEW_SHIM_FREE_BYTES");
    if (b)
        freeBytes = atoll(b);
    const char *m = getenv("VOLTVIEW_SHIM_DELAY_MS");
    if (m)
        delayMs = atol(m);
}

__attribute__((destructor)) static void report(void) {
    const char *file = getenv("VOLTVIEW_SHIM_COUNT");
    if (!file)
        return;
    FILE *out = fopen(file, "w");
    if (out) {
        fprintf(out, "%ld\n", atomic_load(&calls));
        fclose(out);
    }
}

static int watchedPath(const char *path) {
    char real[PATH_MAX];
    if (dirLength == 0 || !path)
        return 0;
    /* A file that does not exist yet (a rename's target) is judged by its folder. */
    if (!realpath(path, real)) {
        char folder[PATH_MAX];
        snprintf(folder, sizeof folder, "%s", path);
        char *slash = strrchr(folder, '/');
        if (slash)
            *slash = '\0';
        else
            snprintf(folder, sizeof folder, ".");
        if (!realpath(folder, real))
            return 0;
    }
    return strncmp(real, dir, dirLength) == 0 && (real[dirLength] == '/' || real[dirLength] == '\0');
}

static int watchedFd(int fd) {
    struct stat status;
    if (dirLength == 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    return strncmp(path, dir, dirLength) == 0 && path[dirLength] == '/';
}

/* Counts the call; returns whether it is to fail as on a full disk. */
static ssize_t passOn(int fd, const void *data, size_t size);

static int step(void) {
    const long n = atomic_fetch_add(&calls, 1) + 1;
    if (logFd >= 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        char line[64];
        const int length =
            snprintf(line, sizeof line, "%ld %lld.%09ld\n", n, (long long)now.tv_sec, now.tv_nsec);
        passOn(logFd, line, (size_t)length);
    }
    if (killAt > 0 && n == killAt)
        raise(SIGKILL);
    if (delayMs > 0) {
        const struct timespec pause = {delayMs / 1000, (delayMs % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
    return fullFrom > 0 && n >= fullFrom;
}

#define FULL_DISK                                                                                            \
    do {                                                                                                     \
        errno = ENOSPC;                                                                                      \
        return -1;                                                                                           \
    } while (0)

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static ssize_t passOn(int fd, const void *data, size_t size) {
    return NEXT(write)(fd, data, size);
}

ssize_t write(int fd, const void *data, size_t size) {
    if (watchedFd(fd) && step())
        FULL_DISK;
    return NEXT(write)(fd, data, size);
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset) {
    if (watchedFd(fd) && step())
        FULL_DISK;
    return NEXT(pwrite)(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void *data, size_t size, off64_t offset) {
    if (watchedFd(fd) && step())
        FULL_DISK;
    return NEXT(pwrite64)(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec *parts, int count) {
    if (watchedFd(fd) && step())
        FULL_DISK;
    return NEXT(writev)(fd, parts, count);
}

ssize_t pwritev(int fd, const struct iovec *parts, int count, off_t offset) {
    if (watchedFd(fd) && step())
        FULL_DISK;
    return NEXT(pwritev)(fd, parts, count, offset);
}

int fsync(int fd) {
    if (watchedFd(fd))
        step();
    return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
    if (watchedFd(fd))
        step();
    return NEXT(fdatasync)(fd);
}

int ftruncate(int fd, off_t length) {
    if (watchedFd(fd))
        step();
    return NEXT(ftruncate)(fd, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (watchedFd(fd) && step())
        FULL_DISK;
    return NEXT(fallocate)(fd, mode, offset, length);
}

int rename(const char *from, const char *to) {
    if (watchedPath(to))
        step();
    return NEXT(rename)(from, to);
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned flags) {
    if (toFolder == AT_FDCWD && watchedPath(to))
        step();
    return NEXT(renameat2)(fromFolder, from, toFolder, to, flags);
}

/* The free space of the watched folder: what VOLTVIEW_SHIM_FREE_BYTES gives, less what its files hold. */
static void smallDisk(struct statvfs *disk) {
    long long used = 0;
    DIR *entries = opendir(dir);
    if (entries) {
        struct dirent *entry;
        while ((entry = readdir(entries))) {
            char path[PATH_MAX + 256];
            struct stat status;
            snprintf(path, sizeof path, "%s/%s", dir, entry->d_name);
            if (lstat(path, &status) == 0 && S_ISREG(status.st_mode))
                used += (long long)status.st_size;
        }
        closedir(entries);
    }
    const long long left = freeBytes > used ? freeBytes - used : 0;
    disk->f_bsize = disk->f_frsize = 4096;
    disk->f_bfree = disk->f_bavail = (fsblkcnt_t)(left / 4096);
}

int statvfs(const char *path, struct statvfs *disk) {
    const int result = NEXT(statvfs)(path, disk);
    if (result == 0 && freeBytes >= 0 && watchedPath(path))
        smallDisk(disk);
    return result;
}

int fstatvfs(int fd, struct statvfs *disk) {
    const int result = NEXT(fstatvfs)(fd, disk);
    if (result == 0 && freeBytes >= 0 && dirLength > 0) {
        char link[64], path[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            if (watchedPath(path))
                smallDisk(disk);
        }
    }
    return result;
}

/* The same under the names a program built for large files calls. */
int statvfs64(const char *path, struct statvfs64 *disk) {
    const int result = NEXT(statvfs64)(path, disk);
    if (result == 0 && freeBytes >= 0 && watchedPath(path)) {
        struct statvfs small;
        smallDisk(&small);
        disk->f_bsize = small.f_bsize;
        disk->f_frsize = small.f_frsize;
        disk->f_bfree = disk->f_bavail = small.f_bavail;
    }
    return result;
}
