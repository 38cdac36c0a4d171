/*
 * Feeds raw terminal bytes to the line editor and checks the state it returns, the text it holds
 * and the line it would draw. No terminal is needed, since keys go in as a string and the drawn
 * line comes out as one. Each case builds its own editor, so no cursor position or half-read
 * escape sequence carries over.
 */
#include "groups/local/lineeditor.h"

#include <gtest/gtest.h>

using EState = CLineEditor::EState;

// A literal such as "\x7f" "e\r" is split because a hex escape takes in every hex digit after it,
// and the "e" would become part of it.
TEST(LineEditor, KeysEditTheAnswer) {
  struct SCase {
    const char* preset;
    std::string keys;
    EState state;
    const char* text;
  } cases[] = {
      {"", "hello\r", EState::kOk, "hello"},
      {"", "hello\n", EState::kOk, "hello"},
      {"default", "\r", EState::kOk, "default"},
      {"default", "\x7f\x7f\x7f\x7f" "ine\r", EState::kOk, "define"},
      {"abc", "\x1b[D\x1b[DX\r", EState::kOk, "aXbc"},            // left twice, insert
      {"abc", "\x1b[H\x1b[3~\r", EState::kOk, "bc"},              // home, delete
      {"abc", "\x01Z\x05!\r", EState::kOk, "Zabc!"},              // Ctrl-A, Ctrl-E
      {"abc", "\x15new\r", EState::kOk, "new"},                   // Ctrl-U
      {"abcd", "\x02\x02\x0b\r", EState::kOk, "ab"},              // Ctrl-B twice, Ctrl-K
      {"", "a\x01\x7f\r", EState::kOk, "a"},                      // backspace at the start
      {"", "x\x1b[A\x1bOB\r", EState::kOk, "x"},                  // up and down do nothing
      {"", "tab\there\r", EState::kOk, "tabhere"},                // control keys are ignored
      {"caf\xc3\xa9", "\x7f" "e\r", EState::kOk, "cafe"},         // one character, two bytes
      {"", "typed\x1b", EState::kCancel, "typed"},
      {"", "\x03", EState::kInterrupt, ""},  // Ctrl-C cancels the run, not only the question
      {"", "\x04", EState::kCancel, ""},
      {"", "\x1bx", EState::kCancel, ""},  // Esc, then another key
      {"", "abc", EState::kEditing, "abc"},
  };
  for (const SCase& c : cases) {
    CLineEditor editor(c.preset, false, 2047);
    EXPECT_EQ(editor.Feed(c.keys), c.state) << c.keys;
    EXPECT_EQ(editor.Text(), c.text) << c.keys;
  }
}

TEST(LineEditor, AnEscapeSequenceSplitAcrossReadsWaits) {
  CLineEditor editor("ab", false, 2047);
  // The two bytes are held back until "D" completes them as cursor-left. Were they dropped, "D"
  // would be typed as text.
  EXPECT_EQ(editor.Feed("\x1b["), EState::kEditing);
  EXPECT_EQ(editor.Feed("D"), EState::kEditing);
  EXPECT_EQ(editor.Feed("X\r"), EState::kOk);
  EXPECT_EQ(editor.Text(), "aXb");
}

// The limit holds for the preset too: 2050 bytes are cut to 2047, which leaves no room for the
// typed "bbb".
TEST(LineEditor, StopsAtTheAnswerLimit) {
  CLineEditor editor(std::string(2050, 'a'), false, 2047);
  EXPECT_EQ(editor.Text().size(), 2047u);
  editor.Feed("bbb\r");
  EXPECT_EQ(editor.Text().size(), 2047u);
}

TEST(LineEditor, MaskedInputShowsOneStarPerCharacter) {
  CLineEditor editor("", true, 2047);
  editor.Feed("s3cr\xc3\xa9t");
  std::string shown = editor.Render(80);
  // Seven bytes but six characters, so six stars.
  EXPECT_NE(shown.find("> ******\x1b[K"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("s3cr"), std::string::npos);
}

TEST(LineEditor, ALongLineScrollsToKeepTheCursorInView) {
  CLineEditor editor(std::string(100, 'a') + "XYZ", false, 2047);
  std::string shown = editor.Render(20);  // 17 characters fit
  // The cursor stands after the last character and needs a cell of its own, so 16 characters show:
  // 13 of "a" and XYZ.
  EXPECT_NE(shown.find("> " + std::string(13, 'a') + "XYZ\x1b[K"), std::string::npos) << shown;
  editor.Feed("\x01");
  shown = editor.Render(20);
  EXPECT_NE(shown.find("> aaaaaaaaaaaaaaaaa\x1b[K"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("XYZ"), std::string::npos);
}

TEST(LineEditor, ControlCharactersOfTheDefaultAreShownHarmlessly) {
  CLineEditor editor("a\x1b]0;x\x07", false, 2047);
  std::string shown = editor.Render(80);
  // Only the drawn line changes; the text keeps its bytes, so an unedited default comes back as it
  // was given.
  EXPECT_EQ(shown.find("\x1b]"), std::string::npos);
  EXPECT_EQ(editor.Text(), "a\x1b]0;x\x07");
}
