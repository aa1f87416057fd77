/*
 * Holds UTF-8 text with a caret and an anchor, both byte offsets into it, and turns editing
 * commands into changes of those three. Public moves and deletions ask before(), after() or
 * vertical() for a target offset, then commit it through place() or erase(), or by writing the
 * caret directly. Offsets become character steps by way of the sorted list from
 * characterBoundaries(), which is computed anew whenever it is needed, so no index outlives an
 * edit. The remembered column links successive vertical moves, and the other edits and moves clear
 * it.
 */
#include "phone/text_field.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace korvane {
namespace {

constexpr char kNewline = '\n';

// The index of `offset` among `boundaries`, or of the first boundary after it.
std::size_t indexOf(const std::vector<std::size_t>& boundaries, std::size_t offset) {
  // The binary search needs ascending boundaries. An offset beyond the last one gives
  // boundaries.size(), which is not a valid index.
  return static_cast<std::size_t>(std::lower_bound(boundaries.begin(), boundaries.end(), offset) -
                                  boundaries.begin());
}

// Letters, digits, marks and connectors make words; everything else separates them.
bool isWordCharacter(std::string_view text, std::size_t offset) {
  utf8proc_int32_t codePoint = 0;
  // Decodes just the first code point at the offset, so a character made of a letter and a
  // combining mark is classed by its letter.
  const auto step =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                       static_cast<utf8proc_ssize_t>(text.size() - offset), &codePoint);
  // utf8proc returns a negative length for invalid UTF-8 and zero for empty input; both count as
  // separators.
  if (step <= 0)
    return false;
  switch (utf8proc_category(codePoint)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Members initialise in declaration order, text_ first, so both sizes are read from the filled
// member and not from the moved-from parameter.
TextField::TextField(std::string text)
    : text_(std::move(text)), caret_(text_.size()), anchor_(text_.size()) {}

std::pair<std::size_t, std::size_t> TextField::selection() const {
  return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

std::string_view TextField::selectedText() const {
  const auto [from, to] = selection();
  return std::string_view(text_).substr(from, to - from);
}

void TextField::insert(std::string_view typed) {
  const auto [from, to] = selection();
  text_.replace(from, to - from, typed);
  std::size_t at = from + typed.size();
  // What follows may have joined the last typed character (a combining mark does): the caret
  // goes after the whole character.
  const auto boundaries = characterBoundaries(text_);
  // With a lone two-byte combining mark as the text and the caret at 0, typing "e" gives at = 1.
  // The boundaries are 0 and 3, so the caret moves on to 3.
  at = boundaries[indexOf(boundaries, at)];
  caret_ = anchor_ = at;
  column_.reset();
}

void TextField::deleteBackward(Unit unit) {
  if (hasSelection()) {
    const auto [from, to] = selection();
    erase(from, to);
    return;
  }
  // In "one\n" with the caret at 4, a line deletion finds the line starting at 4 too, so the
  // fallback steps back to 3 and removes the break. At offset 0 both calls give 0 and nothing is
  // erased.
  std::size_t from = before(caret_, unit);
  if (from == caret_)  // already at the line's start: the line break goes
    from = before(caret_, Unit::character);
  erase(from, caret_);
}

void TextField::deleteForward(Unit unit) {
  if (hasSelection()) {
    const auto [from, to] = selection();
    erase(from, to);
    return;
  }
  std::size_t to = after(caret_, unit);
  // At a line's end the line unit returns the break's own offset, which is the caret, so one
  // character is taken instead.
  if (to == caret_)
    to = after(caret_, Unit::character);
  erase(caret_, to);
}

void TextField::moveLeft(Unit unit, bool extend) {
  // Only a character step stops at the selection's edge. Larger units start from that edge and
  // travel on: with "two" selected in "one two", a word move left goes from 4 to 0.
  if (!extend && hasSelection() && unit == Unit::character) {
    place(selection().first, false);
    return;
  }
  place(before(extend ? caret_ : selection().first, unit), extend);
}

void TextField::moveRight(Unit unit, bool extend) {
  if (!extend && hasSelection() && unit == Unit::character) {
    place(selection().second, false);
    return;
  }
  place(after(extend ? caret_ : selection().second, unit), extend);
}

void TextField::moveUp(bool extend) {
  // Sets the caret without place(), which would clear the column that the next vertical move
  // needs.
  caret_ = vertical(extend ? caret_ : selection().first, true);
  if (!extend)
    anchor_ = caret_;
}

void TextField::moveDown(bool extend) {
  caret_ = vertical(extend ? caret_ : selection().second, false);
  if (!extend)
    anchor_ = caret_;
}

void TextField::selectAll() {
  anchor_ = 0;
  caret_ = text_.size();
  column_.reset();
}

std::size_t TextField::before(std::size_t offset, Unit unit) const {
  // Returning early keeps the index minus one and offset - 1 below from wrapping around.
  if (offset == 0)
    return 0;
  switch (unit) {
    case Unit::character: {
      const auto boundaries = characterBoundaries(text_);
      return boundaries[indexOf(boundaries, offset) - 1];
    }
    case Unit::word: {
      const auto boundaries = characterBoundaries(text_);
      std::size_t i = indexOf(boundaries, offset);
      // Separators are skipped first, then the word itself: from 9 in "one two  " the index falls
      // to 7, then to 4.
      while (i > 0 && !isWordCharacter(text_, boundaries[i - 1]))
        --i;
      while (i > 0 && isWordCharacter(text_, boundaries[i - 1]))
        --i;
      return boundaries[i];
    }
    case Unit::line: {
      // The search starts one byte back, so a caret just after a break finds that break and stays
      // where it is.
      const auto newline = text_.rfind(kNewline, offset - 1);
      return newline == std::string::npos ? 0 : newline + 1;
    }
    case Unit::document:
      return 0;
  }
  return 0;
}

std::size_t TextField::after(std::size_t offset, Unit unit) const {
  // Guarantees a boundary after the offset, which the character case reads without a check.
  if (offset >= text_.size())
    return text_.size();
  switch (unit) {
    case Unit::character: {
      const auto boundaries = characterBoundaries(text_);
      return boundaries[indexOf(boundaries, offset) + 1];
    }
    case Unit::word: {
      const auto boundaries = characterBoundaries(text_);
      std::size_t i = indexOf(boundaries, offset);
      const std::size_t last = boundaries.size() - 1;
      while (i < last && !isWordCharacter(text_, boundaries[i]))
        ++i;
      while (i < last && isWordCharacter(text_, boundaries[i]))
        ++i;
      return boundaries[i];
    }
    case Unit::line: {
      const auto newline = text_.find(kNewline, offset);
      return newline == std::string::npos ? text_.size() : newline;
    }
    case Unit::document:
      return text_.size();
  }
  return text_.size();
}

std::size_t TextField::vertical(std::size_t offset, bool up) {
  const auto boundaries = characterBoundaries(text_);
  const std::size_t lineStart = before(offset, Unit::line);
  // Stored before the early returns, so going up from column 1 of the first line to offset 0 and
  // then down lands on column 1 again.
  if (!column_)
    column_ = indexOf(boundaries, offset) - indexOf(boundaries, lineStart);
  std::size_t targetStart = 0;
  std::size_t targetEnd = 0;
  if (up) {
    if (lineStart == 0)
      return 0;
    targetEnd = lineStart - 1;
    targetStart = before(targetEnd, Unit::line);
  } else {
    const std::size_t lineEnd = after(offset, Unit::line);
    if (lineEnd == text_.size())
      return text_.size();
    targetStart = lineEnd + 1;
    targetEnd = after(targetStart, Unit::line);
  }
  // Counts in characters, not bytes, and stops at the target line's end. In "abcd\nx\nabcd" from
  // offset 10 the column is 3: up gives min(5 + 3, 6) = 6, and up again gives min(0 + 3, 4) = 3.
  const std::size_t index =
      std::min(indexOf(boundaries, targetStart) + *column_, indexOf(boundaries, targetEnd));
  return boundaries[index];
}

void TextField::place(std::size_t offset, bool extend) {
  caret_ = offset;
  if (!extend)
    anchor_ = offset;
  column_.reset();
}

// Expects from <= to, since the length is their unsigned difference.
void TextField::erase(std::size_t from, std::size_t to) {
  text_.erase(from, to - from);
  caret_ = anchor_ = from;
  column_.reset();
}

}  // namespace korvane
