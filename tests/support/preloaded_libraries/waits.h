// What the libraries that stand in for the program's waits share: the next
// select() and pselect() in line, which they hand over to (the C library's,
// or, under a sanitizer linked into the program, the sanitizer's), and a look
// at which terminal a wait watches. Each library has its own copy (an unnamed
// namespace): one preloaded with another must hand over to the one after
// itself.
#pragma once

#include <dlfcn.h>
#include <sys/select.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

namespace {

using SelectCall = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
using PselectCall = int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);

SelectCall realSelect()
{
    static const auto real = reinterpret_cast<SelectCall>(dlsym(RTLD_NEXT, "select"));
    return real;
}

PselectCall realPselect()
{
    static const auto real = reinterpret_cast<PselectCall>(dlsym(RTLD_NEXT, "pselect"));
    return real;
}

// The first terminal in `watched` from descriptor `from` up to `count`, or -1.
[[maybe_unused]] int terminalIn(int count, const fd_set* watched, int from = 0)
{
    if (watched == nullptr) {
        return -1;
    }
    for (int descriptor = from; descriptor < count; ++descriptor) {
        if (FD_ISSET(descriptor, watched) && isatty(descriptor) == 1) {
            return descriptor;
        }
    }
    return -1;
}

} // namespace
