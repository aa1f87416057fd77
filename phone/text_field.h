#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {

// A phone's multi-line text field edited from a hardware keyboard: a caret and a selection that
// only ever sit between user-perceived characters, so that Backspace removes a whole emoji or an
// accented letter and never leaves half a UTF-8 sequence. Lines end at '\n'.
class TextField {
 public:
  // How far a move or a deletion reaches: one character (arrow, Backspace), to the word's edge
  // (Option), to the line's edge (Command, Home, End), to the document's edge.
  enum class Unit { character, word, line, document };

  TextField() = default;
  // The text with the caret at its end.
  explicit TextField(std::string text);

  [[nodiscard]] const std::string& text() const { return text_; }
  // Byte offsets into text(); the selection runs between them, empty when they are equal.
  [[nodiscard]] std::size_t caret() const { return caret_; }
  [[nodiscard]] std::size_t anchor() const { return anchor_; }
  [[nodiscard]] std::pair<std::size_t, std::size_t> selection() const;
  [[nodiscard]] bool hasSelection() const { return caret_ != anchor_; }
  [[nodiscard]] std::string_view selectedText() const;

  // Typing: replaces the selection, caret after what was typed.
  void insert(std::string_view typed);
  // Backspace and forward delete: the selection, else `unit` before (after) the caret.
  void deleteBackward(Unit unit = Unit::character);
  void deleteForward(Unit unit = Unit::character);
  // Arrows; `extend` (Shift) moves the caret and keeps the anchor. Without it, a left or right
  // arrow on a selection lands on its near edge first, as on a phone.
  void moveLeft(Unit unit = Unit::character, bool extend = false);
  void moveRight(Unit unit = Unit::character, bool extend = false);
  // To the same column of the line above (below), or the document's edge from its first (last)
  // line; successive moves keep the column they started from.
  void moveUp(bool extend = false);
  void moveDown(bool extend = false);
  void selectAll();

  friend bool operator==(const TextField&, const TextField&) = default;

 private:
  [[nodiscard]] std::size_t before(std::size_t offset, Unit unit) const;
  [[nodiscard]] std::size_t after(std::size_t offset, Unit unit) const;
  [[nodiscard]] std::size_t vertical(std::size_t offset, bool up);
  void place(std::size_t offset, bool extend);
  void erase(std::size_t from, std::size_t to);

  std::string text_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  // Characters from the line's start that up and down arrows aim for.
  std::optional<std::size_t> column_;
};

}  // namespace korvane
