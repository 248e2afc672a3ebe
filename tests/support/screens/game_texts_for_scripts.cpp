// The texts, control sequences and sizes of game_texts.h for the scripts
// that check the game and measure it, which cannot include a header: built
// by game_texts.sh and run there.
//
//   game_texts_for_scripts shell   one assignment a line, NAME=$'...', for bash
//   game_texts_for_scripts json    one JSON object, for Python
//
// Beside the header's own items, a few made from them that the scripts
// look for on a screen: the floor, an empty row of the well, the pattern of
// a row of the well, the size the game says it needs, the menu's prompt and
// the banner's question as a screen shows them (no trailing blank, no line
// end), and the help line's last word.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/screens/game_texts.h"

namespace {

using namespace giravo_test;

std::vector<std::pair<std::string, std::string>> texts()
{
    const std::string floorRow(boardColumns, wallCharacter);
    std::string emptyRow = floorRow;
    emptyRow.replace(1, boardColumns - 2, boardColumns - 2, emptyCharacter);
    const auto text = [](std::string_view view) { return std::string(view); };
    const auto number = [](int value) { return std::to_string(value); };
    const std::string_view promptShown = menuPrompt.substr(0, menuPrompt.find_last_not_of(' ') + 1);
    const std::string_view questionShown = answerPrompt.substr(0, answerPrompt.size() - 1);
    const std::string_view helpEnd = helpText.substr(helpText.find_last_of(" \t") + 1);
    return {
        {"title", text(titleText)},
        {"menu_prompt", text(menuPrompt)},
        {"menu_prompt_shown", text(promptShown)},
        {"invalid_choice", text(invalidChoice)},
        {"help", text(helpText)},
        {"help_line", text(helpLine)},
        {"help_end", text(helpEnd)},
        {"banner", text(gameOverScreen)},
        {"answer_prompt", text(answerPrompt)},
        {"answer_question_shown", text(questionShown)},
        {"too_small_first_words", text(tooSmallFirstWords)},
        {"too_small_second_words", text(tooSmallSecondWords)},
        {"size_needed", sizeText(columnsNeeded, rowsNeeded)},
        {"usage", text(usageText)},
        {"unknown_option_start", text(unknownOptionStart)},
        {"unexpected_argument_start", text(unexpectedArgumentStart)},
        {"refusal_end", text(refusalEnd)},
        {"write_error_start", text(writeErrorStart)},
        {"wall", std::string(1, wallCharacter)},
        {"block", std::string(1, blockCharacter)},
        {"floor", floorRow},
        {"empty_well_row", emptyRow},
        // An extended regular expression (awk, grep -E): the walls' character
        // and the board's are none of its special ones.
        {"well_row_pattern", "^" + std::string(1, wallCharacter) + "[" +
                                 std::string(1, emptyCharacter) + std::string(1, blockCharacter) +
                                 "]*" + std::string(1, wallCharacter) + "$"},
        {"board_rows", number(boardRows)},
        {"well_rows", number(boardRows - 1)},
        {"board_columns", number(boardColumns)},
        {"rows_needed", number(rowsNeeded)},
        {"columns_needed", number(columnsNeeded)},
        {"usual_rows", number(usualRows)},
        {"usual_columns", number(usualColumns)},
        {"board_bytes_at_most", number(boardBytesAtMost)},
        {"clear_sequence", text(clearSequence)},
        {"erase_scrollback", text(eraseScrollback)},
        {"redraw_starts", text(redrawStarts)},
        {"redraw_ends", text(redrawEnds)},
        {"enter_alternate_screen", text(enterAlternateScreen)},
        {"leave_alternate_screen", text(leaveAlternateScreen)},
        {"terminal_clear", text(terminalClear)},
        {"board_start", text(boardStart)},
        {"erase_to_line_end", text(eraseToLineEnd)},
        {"erase_below", text(eraseBelow)},
        {"to_the_row_below_the_help_line", text(toTheRowBelowTheHelpLine)},
        {"hidden_cursor_clear", text(hiddenCursorClear)},
        {"hide_cursor", text(hideCursor)},
        {"console_probe", text(consoleProbe)},
    };
}

// bash's $'...' quoting: every byte that is not plain printable ASCII, and
// the quote and the backslash, as an escape.
std::string forBash(const std::string& value)
{
    std::string quoted = "$'";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string forJson(const std::string& value)
{
    std::string quoted = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view form = argc == 2 ? argv[1] : "";
    if (form == "shell") {
        for (const auto& [name, value] : texts()) {
            std::printf("%s=%s\n", name.c_str(), forBash(value).c_str());
        }
    } else if (form == "json") {
        const char* separator = "{";
        for (const auto& [name, value] : texts()) {
            std::printf("%s%s: %s", separator, forJson(name).c_str(), forJson(value).c_str());
            separator = ", ";
        }
        std::printf("}\n");
    } else {
        std::fprintf(stderr, "usage: game_texts_for_scripts shell|json\n");
        return 2;
    }
    return std::ferror(stdout) != 0 ? 1 : 0;
}
