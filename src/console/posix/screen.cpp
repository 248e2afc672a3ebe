// What reaches the screen: clearing it with control sequences, and sending
// each held redraw in one write, with the line ends the terminal's settings
// call for.
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <iostream>
#include <string>

#include "console/console.h"
#include "console/holding.h"
#include "console/posix/terminal.h"

namespace posix_console {

bool endingLinesOurselves = false;
volatile std::sig_atomic_t redrawing = 0;
volatile std::sig_atomic_t heldAgain = 0;
volatile std::sig_atomic_t drawn = 0;

// ---- Line ends ---------------------------------------------------------------------------

namespace {

// Whether standard output is the controlling terminal itself, the very
// device the keys come from, and not merely some terminal.
bool outputIsThisTerminal()
{
    const pid_t session = tcgetsid(STDOUT_FILENO);
    return session >= 0 && session == getsid(0);
}

// Whether `settings` turn each "\n" into "\r\n" and leave a "\r" as it is,
// so that writing "\r\n" ourselves with ONLCR off gives the same bytes.
bool turnsLineEndsIntoCrLf(const struct termios& settings)
{
    const tcflag_t output = settings.c_oflag;
    return (output & OPOST) != 0 && (output & ONLCR) != 0 && (output & (OCRNL | ONOCR)) == 0;
}

} // namespace

bool canEndLinesOurselves(const struct termios& settings)
{
    return outputIsThisTerminal() && turnsLineEndsIntoCrLf(settings);
}

namespace {

// Text with "\r\n" for every "\n"; its capacity stays from one redraw to the next.
std::string crLfText;

// The held redraw's WriteToScreen: some or all of `bytes`, with "\r\n" for
// each "\n" while key mode leaves line ends to us. Says how many of `bytes`
// went out. Which of the two is written is decided again after every stop and
// continue, which end a blocked write during play rather than restart it: a
// redraw cut short by Ctrl-Z goes on after `bg` under the shell's settings,
// which add the "\r" themselves, and one drawn in the background goes on after
// `fg` in key mode, which does not. Both texts are ready before the choice, so
// that it comes right before the write: only a stop or a continue in the few
// instructions between them could still catch the wrong one.
std::ptrdiff_t writeRedraw(const char* bytes, std::size_t size)
{
    if (endingLinesOurselves) {
        crLfText.clear();
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] == '\n') {
                crLfText.push_back('\r');
            }
            crLfText.push_back(bytes[i]);
        }
    }
    for (;;) {
        const bool ourselves = endingLinesOurselves && keyModeOn != 0;
        const std::size_t written = ourselves ? writeOnce(crLfText.data(), crLfText.size())
                                              : writeOnce(bytes, size);
        if (written == 0) {
            continue;
        }
        if (!ourselves) {
            return static_cast<std::ptrdiff_t>(written);
        }
        // Back from the bytes written to the bytes of the redraw they carry.
        std::size_t taken = 0;
        std::size_t sent = 0;
        while (sent < written) {
            sent += bytes[taken] == '\n' ? 2 : 1;
            ++taken;
        }
        if (sent > written) {
            // The write stopped between a "\r" and its "\n": the "\n" follows
            // on its own, so the "\r" is not sent twice. (Should the game be
            // stopped and continued with bg in between, the shell's settings
            // add a "\r" of their own: harmless, and no way around it once
            // the first was sent.)
            static_cast<void>(writeSome("\n", 1));
        }
        return static_cast<std::ptrdiff_t>(taken);
    }
}

} // namespace

} // namespace posix_console

using namespace posix_console;

// ---- The console operations ----------------------------------------------------------

void clearScreen()
{
    // Home, erase the screen, and erase the scrollback too, so that earlier
    // boards cannot be scrolled back to.
    std::cout << "\x1b[H\x1b[2J\x1b[3J";
}

void beginRedraw()
{
    holdRedraw();
    std::cout << redrawStarts;
}

void endRedraw()
{
    if (redrawHeld()) {
        // Sent at once, so that the board is on the screen before the game
        // waits or reads.
        std::cout << redrawEnds;
        drawn = 1;
        redrawing = 1;
        sendHeldRedraw(writeRedraw);
        redrawing = 0;
        if (heldAgain != 0) {
            heldAgain = 0;
            static_cast<void>(writeToTerminal(redrawEnds, sizeof redrawEnds - 1));
        }
    }
}
