// The one wait of the console, where the signals from outside come in, and
// the answer to the one request they raise: the terminal may have changed.
//
// Terminals are watched with select(), never poll(): macOS's poll() does not
// watch devices and answers POLLNVAL at once for a terminal, and select()
// works on terminals on every POSIX system, so one path serves them all.
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "console/posix/terminal.h"
#include "console/screen_core.h"

namespace posix_console {

volatile std::sig_atomic_t terminalMayHaveChanged = 0;

Woken waitFor(int descriptor, bool forReading, const struct timespec* timeout, bool throughChanges)
{
    // Asked before the wait began: the signal that asked came in at an
    // earlier wait, or at letSignalsIn(), and ends this one at once.
    if (!throughChanges && terminalMayHaveChanged != 0) {
        return Woken::changed;
    }
    fd_set watched;
    FD_ZERO(&watched);
    FD_SET(descriptor, &watched);
    const int ready = pselect(descriptor + 1, forReading ? &watched : nullptr,
                              forReading ? nullptr : &watched, nullptr, timeout, &maskWhileWaiting());
    if (ready > 0) {
        // A signal that came with what the wait found stays held off as
        // pselect() returns: let in now, it is answered first.
        letSignalsIn();
        return !throughChanges && terminalMayHaveChanged != 0 ? Woken::changed : Woken::ready;
    }
    if (ready == 0) {
        return Woken::timedOut;
    }
    // A signal came in; or the descriptor is broken, which the read or the
    // write then finds out.
    return errno == EINTR ? Woken::changed : Woken::ready;
}

void waitUntilRead(int descriptor)
{
    sigset_t held;
    sigprocmask(SIG_SETMASK, &maskWhileWaiting(), &held);
    while (tcdrain(descriptor) != 0 && errno == EINTR) {
        // A signal came: a stop, a resize; the bytes may still be unread.
    }
    sigprocmask(SIG_SETMASK, &held, nullptr);
}

bool answerChange()
{
    if (terminalMayHaveChanged == 0) {
        return false;
    }
    // Every request waiting to come in is answered by this one answer.
    letSignalsIn();
    terminalMayHaveChanged = 0;
    // Continued with bg, the game stops again at once, before it touches the
    // terminal. Where the kernel will not stop it, it takes nothing back and
    // draws nothing for the shell to see: fg's continue asks again.
    if (!stopWhileInTheBackground()) {
        return false;
    }
    terminalMayHaveChanged = 0;
    takeKeyModeAgain();
    takeAlternateScreen();
    // The kernel tells only the foreground job of a resize: one made while
    // the game was stopped has reached nobody, so the size is measured again
    // whatever the request was.
    measureScreen();
    if (screenTaken != 0 && inputIsScreen && keyModeOn == 0) {
        // What was typed of a line went with the screen it was echoed on:
        // the screen drawn again shows its prompt with nothing after it, and
        // whatever is typed once it has gone out is echoed after that prompt.
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
    // The screen lets signals in once more before it goes out: a change
    // that comes then is answered in its place, and the screen drawn for
    // that.
    drawScreenAgain();
    return true;
}

} // namespace posix_console
