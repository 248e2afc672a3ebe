// Preloaded into the real program (LD_PRELOAD), this refuses to open any
// pseudo-terminal's device by its name under /dev/pts, with EACCES, as a
// terminal whose device belongs to another user refuses after su. /dev/tty,
// the process's own terminal whoever owns its device, and every other path
// open as usual.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

bool terminalsDevice(const char* path)
{
    return path != nullptr && std::strncmp(path, "/dev/pts/", std::strlen("/dev/pts/")) == 0;
}

// A mode is passed only with O_CREAT or O_TMPFILE.
mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t)
                                                                       : 0;
}

} // namespace

namespace {

using OpenCall = int (*)(const char*, int, ...);

// The open of `path` by `real`, or EACCES for a terminal's device.
int openUnlessATerminalsDevice(OpenCall real, const char* path, int flags, va_list arguments)
{
    const mode_t mode = modeOf(flags, arguments);
    if (terminalsDevice(path)) {
        errno = EACCES;
        return -1;
    }
    return real(path, flags, mode);
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static const auto real = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open"));
    va_list arguments;
    va_start(arguments, flags);
    const int opened = openUnlessATerminalsDevice(real, path, flags, arguments);
    va_end(arguments);
    return opened;
}

extern "C" int open64(const char* path, int flags, ...)
{
    static const auto real = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open64"));
    va_list arguments;
    va_start(arguments, flags);
    const int opened = openUnlessATerminalsDevice(real, path, flags, arguments);
    va_end(arguments);
    return opened;
}
