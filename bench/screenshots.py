#!/usr/bin/python3
# Tells what a screenshot of the game's terminal shows: a whole board, a whole
# well over a blank help line, a blank well, a half-drawn board, a board mixed
# from two boards, or another screen.
# bench/screenshots.sh drives it through a pipe, one request a line, and reads
# one answer a line:
#
#   calibrate SHOT X Y W H   SHOT shows a whole board in the 80x24 terminal
#                            whose window (outside its frame) is W x H pixels
#                            at X,Y. Finds the character grid and the look of
#                            "@" and "#" and the help line's ink, keeps
#                            them for what follows.
#                            Answers "ok CELL_W CELL_H LEFT TOP" or "no".
#   title SHOT X Y W H       "yes" if the title's frame line is drawn across
#                            the top row, else "no"
#   classify SHOT            whole | help-blank | blank | half-drawn | mixed |
#                            other title | other banner | other partial |
#                            other help-partial | other screen
#                            (whole: the well whole and the help line as on
#                            the first board; help-blank: the well whole and
#                            no ink on the help line's row; other
#                            help-partial: the well whole and the help line
#                            neither; blank: no ink in the well; half-drawn: its top
#                            rows whole, those below empty; mixed: every row
#                            whole, but the falling piece torn; other partial:
#                            rows of the board with a gap among them)
#   png SHOT FILE            saves the terminal's window of SHOT as a PNG
#
# Shots are xwd dumps of the root window. It needs python3-numpy and
# python3-pil (for png only), both Debian packages.
import json
import os
import signal
import struct
import subprocess
import sys

import numpy as np

# The texts and sizes of the game's screens, from the tests' one home for them.
TEXTS = json.loads(subprocess.run(
    ["bash", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support",
                          "screens", "game_texts.sh"), "json"],
    check=True, stdout=subprocess.PIPE).stdout)
COLUMNS, ROWS = int(TEXTS["usual_columns"]), int(TEXTS["usual_rows"])
# The floor is the last row, the walls the first and the last column.
WELL_ROWS, WELL_COLUMNS = int(TEXTS["board_rows"]), int(TEXTS["board_columns"])
HELP_ROW = WELL_ROWS + 1  # below the well's empty line

# The first line of the game-over banner.
BANNER_TOP = TEXTS["banner"].split("\n")[0]
BLOCK = TEXTS["block"]

EMPTY, AT, HASH, CURSOR, UNKNOWN = range(5)


def read_xwd(path):
    """The pixels of an xwd dump (32 bits a pixel), as 0xRRGGBB."""
    with open(path, "rb") as shot:
        data = shot.read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line, colours = (
        header[7], header[11], header[12], header[19])
    if bits_per_pixel != 32:
        raise ValueError(f"{path}: {bits_per_pixel} bits a pixel, expected 32")
    pixel = "<u4" if byte_order == 0 else ">u4"
    image = np.frombuffer(data, dtype=pixel, count=height * bytes_per_line // 4,
                          offset=header_size + 12 * colours)
    return image.reshape(height, bytes_per_line // 4)[:, :width] & 0xFFFFFF


class Screen:
    def __init__(self):
        self.window = None  # x, y, w, h of the window's inside, in the root
        self.grid = None  # cell width, cell height, left, top within the window
        self.background = None
        self.at = None  # ink masks of "@" and "#"
        self.hash = None
        self.help = None  # ink of the help line's row on the first board

    # ---- cells ----------------------------------------------------------------------

    def cells(self, image, grid=None):
        """Ink masks of the 24 x 80 cells: shape (24, 80, cell height, cell width)."""
        x, y, _, _ = self.window
        cw, ch, left, top = grid or self.grid
        area = image[y + top:y + top + ROWS * ch, x + left:x + left + COLUMNS * cw]
        ink = area != self.background
        return ink.reshape(ROWS, ch, COLUMNS, cw).transpose(0, 2, 1, 3)

    def codes(self, cells):
        """What each cell holds, as one of EMPTY, AT, HASH, CURSOR, UNKNOWN."""
        flat = cells.reshape(ROWS, COLUMNS, -1)
        filled = flat.mean(axis=2)
        codes = np.full((ROWS, COLUMNS), UNKNOWN)
        # A cursor is a block in the text's colour, the character under it
        # cut out of it (a terminal with focus), or a frame around the cell
        # (without focus).
        frame = (cells[:, :, 0, :].all(axis=2) & cells[:, :, -1, :].all(axis=2)
                 & cells[:, :, :, 0].all(axis=2) & cells[:, :, :, -1].all(axis=2))
        codes[(filled >= 0.6) | frame] = CURSOR
        codes[(flat == self.at.reshape(-1)).all(axis=2)] = AT
        codes[(flat == self.hash.reshape(-1)).all(axis=2)] = HASH
        codes[filled == 0] = EMPTY
        return codes

    # ---- calibration ----------------------------------------------------------------

    def whole_board_look(self, cells):
        """The masks of "@" and "#" if the cells show a whole board, else None."""
        at = cells[0, 0]
        if not at.any():
            return None
        for r in range(WELL_ROWS):
            for c in (0, WELL_COLUMNS - 1):
                if not np.array_equal(cells[r, c], at):
                    return None
        for c in range(WELL_COLUMNS):
            if not np.array_equal(cells[WELL_ROWS - 1, c], at):
                return None
        hash_mask, pieces = None, np.zeros((WELL_ROWS - 1, WELL_COLUMNS - 2), bool)
        for r in range(WELL_ROWS - 1):
            for c in range(1, WELL_COLUMNS - 1):
                cell = cells[r, c]
                if not cell.any():
                    continue
                if hash_mask is None:
                    hash_mask = cell
                if not np.array_equal(cell, hash_mask) or np.array_equal(cell, at):
                    return None
                pieces[r, c - 1] = True
        # The falling piece is always on the board; nothing beside the well or
        # on the empty line below it.
        if hash_mask is None or cells[:WELL_ROWS + 1, WELL_COLUMNS:WELL_COLUMNS + 4].any():
            return None
        if cells[WELL_ROWS, :WELL_COLUMNS].any() or odd_pieces(pieces):
            return None
        # The help line is drawn too, so that its look can be kept.
        if not cells[HELP_ROW].any():
            return None
        return at, hash_mask

    def calibrate(self, image, x, y, w, h):
        self.window = (x, y, w, h)
        cw, ch = w // COLUMNS, h // ROWS
        spare_x, spare_y = w - COLUMNS * cw, h - ROWS * ch
        window = image[y:y + h, x:x + w]
        values, counts = np.unique(window, return_counts=True)
        self.background = values[counts.argmax()]
        found = []
        for top in range(spare_y + 1):
            for left in range(spare_x + 1):
                grid = (cw, ch, left, top)
                look = self.whole_board_look(self.cells(image, grid))
                if look is not None:
                    found.append((abs(2 * left - spare_x) + abs(2 * top - spare_y), grid, look))
        if not found:
            return "no"
        # A glyph with blank margins fits several offsets; the terminals
        # centre their text in the window, so the most central one is right.
        _, self.grid, (self.at, self.hash) = min(found, key=lambda f: f[0])
        self.help = self.cells(image)[HELP_ROW].copy()
        return "ok %d %d %d %d" % self.grid

    def title(self, image, x, y, w, h):
        """The frame line of the title: ink at both ends of the top row."""
        cw, ch = w // COLUMNS, h // ROWS
        left, top = (w - COLUMNS * cw) // 2, (h - ROWS * ch) // 2
        row = image[y + top:y + top + ch, x + left:x + left + COLUMNS * cw]
        values, counts = np.unique(image[y:y + h, x:x + w], return_counts=True)
        ink = (row != values[counts.argmax()]).reshape(ch, COLUMNS, cw).any(axis=(0, 2))
        return "yes" if ink.all() else "no"

    # ---- classification ---------------------------------------------------------------

    def classify(self, image):
        cells = self.cells(image)
        codes = self.codes(cells)
        well = codes[:WELL_ROWS, :WELL_COLUMNS]
        wall = np.zeros(well.shape, bool)
        wall[:, 0] = wall[:, -1] = wall[-1, :] = True
        # Every cell holds what the board may hold there, or nothing yet, or
        # the cursor (which hides what is under it).
        fits = np.where(wall, np.isin(well, (EMPTY, AT, CURSOR)),
                        np.isin(well, (EMPTY, HASH, CURSOR)))
        if not fits.all():
            return "other " + self.other_kind(codes)
        drawn = np.isin(well, (AT, HASH))
        if not drawn.any():
            return "blank"
        complete = (well[:, 0] == AT) & (well[:, -1] == AT)
        complete[-1] = (well[-1] == AT).all()
        if complete.all():
            if odd_pieces(well[:-1, 1:-1] == HASH):
                return "mixed"
            help_row = cells[HELP_ROW]
            if np.array_equal(help_row, self.help):
                return "whole"
            return "other help-partial" if help_row.any() else "help-blank"
        last = np.nonzero(drawn.any(axis=1))[0][-1]
        if complete[:last].all():
            return "half-drawn"
        return "other partial"

    def other_kind(self, codes):
        if codes[0, 0] == HASH and codes[0, COLUMNS - 1] == HASH and (codes[0] != EMPTY).all():
            return "title"
        expected = np.array([HASH if ch == BLOCK else EMPTY for ch in BANNER_TOP])
        if (codes[0, :len(BANNER_TOP)] == expected).all():
            return "banner"
        return "screen"

    def png(self, image, path):
        from PIL import Image  # only here: the rest needs numpy alone
        x, y, w, h = self.window
        area = image[y:y + h, x:x + w]
        rgb = np.stack([(area >> 16) & 255, (area >> 8) & 255, area & 255], axis=-1)
        Image.fromarray(rgb.astype(np.uint8)).save(path)


def odd_pieces(pieces):
    """How many groups of touching piece cells are not whole pieces.

    Rows are never cleared, so the pile is made of whole four-cell pieces,
    and each group of touching cells holds whole pieces, the falling one
    included: a multiple of four cells. A board whose top rows come from one
    board and its lower rows from the next can tear the falling piece."""
    seen = np.zeros(pieces.shape, bool)
    odd = 0
    for start in zip(*np.nonzero(pieces)):
        if seen[start]:
            continue
        seen[start] = True
        stack, size = [start], 0
        while stack:
            r, c = stack.pop()
            size += 1
            for nr, nc in ((r - 1, c), (r + 1, c), (r, c - 1), (r, c + 1)):
                if (0 <= nr < pieces.shape[0] and 0 <= nc < pieces.shape[1]
                        and pieces[nr, nc] and not seen[nr, nc]):
                    seen[nr, nc] = True
                    stack.append((nr, nc))
        odd += size % 4 != 0
    return odd


def main():
    # Ctrl-C reaches the whole process group; the script that started this
    # helper ends it by closing the pipe.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    screen = Screen()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        request, shot, rest = words[0], words[1], words[2:]
        try:
            image = read_xwd(shot)
            if request == "calibrate":
                answer = screen.calibrate(image, *map(int, rest))
            elif request == "title":
                answer = screen.title(image, *map(int, rest))
            elif request == "classify":
                answer = screen.classify(image)
            elif request == "png":
                screen.png(image, rest[0])
                answer = "ok"
            else:
                answer = "error unknown request " + request
        except (OSError, ValueError) as error:
            answer = "error " + str(error).replace("\n", " ")
        print(answer, flush=True)


if __name__ == "__main__":
    main()
