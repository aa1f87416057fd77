/*
 * Checks the text field by replaying keystrokes on it and comparing the result with a drawing.
 * Small factory functions wrap editing calls as Step closures, a table pairs a starting text and a
 * list of steps with the expected drawing, and one loop runs the table. Because drawn() shows the
 * text, the caret and the selection's direction in a single string, one comparison covers all
 * three. A second test reads the selection directly, as text and as byte offsets.
 */
#include "phone/text_field.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {
namespace {

using Unit = TextField::Unit;
using Step = std::function<void(TextField&)>;

// The field drawn with the caret as '|' and a selection in brackets, the caret on the bracket
// it moves: "ab[cd|]" is "cd" selected with the caret after it.
std::string drawn(const TextField& field) {
  // Cuts at raw byte offsets, so a caret inside a UTF-8 sequence would show up as broken
  // characters in the drawing.
  const std::string_view text = field.text();
  if (!field.hasSelection()) {
    return std::string(text.substr(0, field.caret())) + "|" +
           std::string(text.substr(field.caret()));
  }
  const auto [from, to] = field.selection();
  // selection() sorts its two ends and so loses the direction; comparing the caret with the later
  // end recovers it. In "Hello" with anchor 5 and caret 3, the caret is at the start and the
  // drawing is "Hel[|lo]".
  const bool caretAtEnd = field.caret() == to;
  return std::string(text.substr(0, from)) + (caretAtEnd ? "[" : "[|") +
         std::string(text.substr(from, to - from)) + (caretAtEnd ? "|]" : "]") +
         std::string(text.substr(to));
}

Step type(std::string text) {
  // Captures the string by value, because the step runs after this function's parameter is gone.
  return [text](TextField& f) { f.insert(text); };
}
Step backspace(Unit unit = Unit::character) {
  return [unit](TextField& f) { f.deleteBackward(unit); };
}
Step forwardDelete(Unit unit = Unit::character) {
  return [unit](TextField& f) { f.deleteForward(unit); };
}
Step left(Unit unit = Unit::character, bool shift = false) {
  return [unit, shift](TextField& f) { f.moveLeft(unit, shift); };
}
Step right(Unit unit = Unit::character, bool shift = false) {
  return [unit, shift](TextField& f) { f.moveRight(unit, shift); };
}
// Shift is the same move with `extend` set, so plain and extended steps exercise the same code
// path in the field.
Step shiftLeft(Unit unit = Unit::character) {
  return left(unit, true);
}
Step shiftRight(Unit unit = Unit::character) {
  return right(unit, true);
}
Step up(bool shift = false) {
  return [shift](TextField& f) { f.moveUp(shift); };
}
Step down(bool shift = false) {
  return [shift](TextField& f) { f.moveDown(shift); };
}
Step selectAll() {
  return [](TextField& f) { f.selectAll(); };
}

// The steps run in list order on a field built from `start`. The name is used only to label a
// failure.
struct Case {
  const char* name;
  std::string start;  // caret at its end
  std::vector<Step> steps;
  std::string expected;
};

TEST(TextFieldTest, EditsAsAPhoneDoes) {
  // Several rows depend on byte lengths. "cafe" with its combining accent is six bytes, and
  // Backspace must remove the last three together. The family emoji is four people of four bytes
  // joined by three joiners of three bytes, 25 bytes in one deletion. In the row with Chinese and
  // digits, the digits and the character after them are both word characters, so one word deletion
  // takes them all and stops at the space.
  const Case cases[] = {
      {"a typed line", "", {type("H"), type("e"), type("l"), type("l"), type("o")}, "Hello|"},
      {"return starts a line", "Hi", {type("\n"), type("x")}, "Hi\nx|"},
      {"backspace on nothing", "", {backspace(), backspace()}, "|"},
      {"backspace takes an accent with its letter", "cafe\xCC\x81", {backspace()}, "caf|"},
      {"backspace takes a whole Chinese character", "你好", {backspace()}, "你|"},
      {"backspace takes a family of seven code points",
       "a👨‍👩‍👧‍👦",
       {backspace()},
       "a|"},
      {"backspace takes a flag, not half of it", "🇨🇳🇯🇵", {backspace()}, "🇨🇳|"},
      {"arrows step over whole characters", "a😀b", {left(), backspace()}, "a|b"},
      {"forward delete after the caret", "a😀b", {left(), left(), forwardDelete()}, "a|b"},
      {"forward delete at the end", "ab", {forwardDelete()}, "ab|"},
      {"left at the start stays", "ab", {left(Unit::line), left()}, "|ab"},
      {"right at the end stays", "ab", {right()}, "ab|"},
      {"shift+left selects", "Hello", {shiftLeft(), shiftLeft()}, "Hel[|lo]"},
      {"shift+right shrinks it again",
       "Hello",
       {shiftLeft(), shiftLeft(), shiftRight()},
       "Hell[|o]"},
      {"shift across the anchor flips the selection",
       "Hello",
       {left(), left(), shiftLeft(), shiftRight(), shiftRight()},
       "Hel[l|]o"},
      {"typing replaces the selection", "Hello", {shiftLeft(), shiftLeft(), type("p")}, "Help|"},
      {"backspace removes the selection only",
       "Hello",
       {shiftLeft(), shiftLeft(), backspace()},
       "Hel|"},
      {"left collapses a selection to its start",
       "Hello",
       {shiftLeft(), shiftLeft(), left()},
       "Hel|lo"},
      {"right collapses a selection to its end",
       "Hello",
       {left(), left(), shiftLeft(), right()},
       "Hel|lo"},
      {"shift+left over an emoji selects all of it", "a👍🏽", {shiftLeft()}, "a[|👍🏽]"},
      {"option+left goes to the word's start", "one two", {left(Unit::word)}, "one |two"},
      {"option+left skips the spaces first", "one two  ", {left(Unit::word)}, "one |two  "},
      {"option+right goes to the word's end",
       "one two",
       {left(Unit::document), right(Unit::word), right(Unit::word)},
       "one two|"},
      {"option+backspace deletes the word", "say hello", {backspace(Unit::word)}, "say |"},
      {"words of Chinese and digits", "价格 42元", {backspace(Unit::word)}, "价格 |"},
      {"command+backspace deletes to the line's start",
       "one\ntwo three",
       {backspace(Unit::line)},
       "one\n|"},
      {"command+backspace at a line's start joins the lines",
       "one\n",
       {backspace(Unit::line)},
       "one|"},
      {"command+shift+left selects the line", "one\ntwo", {shiftLeft(Unit::line)}, "one\n[|two]"},
      {"command+right goes to the line's end",
       "ab\ncd",
       {up(), left(Unit::line), right(Unit::line)},
       "ab|\ncd"},
      {"up keeps the column", "abcd\nxy", {left(), up()}, "a|bcd\nxy"},
      {"up and down keep the first column over a short line",
       "abcd\nx\nabcd",
       {left(), up(), up(), down(), down()},
       "abcd\nx\nabc|d"},
      {"up from the first line goes to the start", "abc", {up()}, "|abc"},
      {"down from the last line goes to the end", "abc", {left(Unit::line), down()}, "abc|"},
      {"shift+up selects to the same column above", "ab\ncd", {up(true)}, "ab[|\ncd]"},
      {"select all, then type", "old text", {selectAll(), type("new")}, "new|"},
      {"a combining mark typed joins the letter", "e", {type("\xCC\x81"), left()}, "|e\xCC\x81"},
  };
  for (const auto& c : cases) {
    // A fresh field for each row keeps the remembered column and the selection from leaking into
    // the next one.
    TextField field(c.start);
    for (const auto& step : c.steps)
      step(field);
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all the failing rows by
    // name.
    EXPECT_EQ(drawn(field), c.expected) << c.name;
  }
}

TEST(TextFieldTest, SelectionReadsTheSelectedText) {
  TextField field("ab😀cd");
  // The emoji fills bytes 2 to 6, "c" is at 6, "d" at 7, and the text ends at 8. This plain move
  // puts caret and anchor at 7; the two extending moves then take the caret to 6 and to 2.
  field.moveLeft();
  field.moveLeft(Unit::character, true);
  field.moveLeft(Unit::character, true);
  EXPECT_EQ(field.selectedText(), "😀c");
  // The offsets are bytes, so two selected characters span five. The outer parentheses keep the
  // macro from splitting its arguments at the commas inside the template and the braces.
  EXPECT_EQ(field.selection(), (std::pair<std::size_t, std::size_t>{2, 7}));
}

}  // namespace
}  // namespace korvane
