/*
 * Builds, byte for byte, the redraws a terminal should receive when a screen is drawn again, and
 * derives a board's variants from a redraw already received by swapping its erase sequences.
 */
#include "support/screens/program_stages.h"

namespace giravo_test {

std::string titleDrawnAgain()
{
    return std::string(redrawStarts) +
           withCarriageReturns(std::string(terminalClear) + titleScreen.substr(clearSequence.size())) +
           std::string(redrawEnds);
}

std::string bannerDrawnAgain()
{
    return std::string(redrawStarts) +
           withCarriageReturns(std::string(terminalClear) + std::string(gameOverScreen)) +
           std::string(redrawEnds);
}

std::string lastRedrawIn(std::string_view received)
{
    // Needs a redraw in `received`: without one, rfind gives npos and substr throws
    // std::out_of_range.
    return std::string(received.substr(received.rfind(redrawStarts)));
}

std::string drawnAnew(std::string_view boardRedraw)
{
    std::string text(boardRedraw);
    // The tab after the line end singles out the empty line, as the well's rows end in the same
    // erase.
    const std::string emptyLine = std::string(eraseToLineEnd) + "\r\n\t";
    if (const auto at = text.find(emptyLine); at != std::string::npos) {
        text.replace(at, eraseToLineEnd.size(), eraseBelow);
    }
    return text;
}

std::string drawnAt(std::string_view boardRedraw, int columns, int rows)
{
    std::string text(boardRedraw);
    const std::string end = std::string(eraseBelow) + std::string(redrawEnds);
    if (text.ends_with(end)) {
        text.replace(text.size() - end.size(), eraseBelow.size(), erasedAfterTheHelpLine(columns, rows));
    }
    return text;
}

} // namespace giravo_test
