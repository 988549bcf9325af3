// The preview's state and load job (open, apply, poll, stop, replace, teardown, stale results),
// the text view's navigation, counter, status and copy rules, the row highlighting, and the rows
// area drawn in a headless context with half a million lines.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/app.h"
#include "gui/form/content_cells.h"
#include "gui/frame/window_theme.h"
#include "gui/preview/hex_view.h"
#include "gui/preview/preview_window.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using test_support::HeadlessImGui;
using test_support::RecordingFrame;
using test_support::TempFolder;
using namespace std::chrono_literals;

// Starts from `default_content_options`, so the fields not set here keep their defaults; the
// result differs from a plain `ContentOptions{}`.
ContentOptions text_search(std::string pattern, ContentMode mode = ContentMode::Text) {
  ContentOptions o = default_content_options();
  o.enabled = true;
  o.pattern = std::move(pattern);
  o.mode = mode;
  return o;
}

// Polls until the load's one result has been taken.
void wait_for_load(PreviewState& state, FrameServices& frame) {
  // Up to 1000 polls 5 ms apart, about five seconds. `load_job` stays set until a poll takes the
  // load's result.
  for (int i = 0; i < 1000 && state.load_job; ++i) {
    poll_text_preview(state, frame);
    if (state.load_job) std::this_thread::sleep_for(5ms);
  }
  // Being inside a void helper, this ASSERT ends only the helper; the calling test goes on and
  // reports its own failures.
  ASSERT_FALSE(state.load_job) << "the load did not finish";
}

struct Opened {
  SearchApp app = new_search_app("/data", true);
  RecordingFrame frame;
  // Valid only after `open` has created the preview.
  PreviewState& preview() { return *app.preview; }
};

void open(Opened& o, const std::string& path, const ContentOptions& search) {
  // Set first, since `open_preview` takes the preview's find from the last search.
  o.app.last_search_content = search;
  open_preview(o.app, path, o.frame);
  ASSERT_TRUE(o.app.preview);
}

TEST(PreviewState, OpenAfterASearchWithoutContentLoadsTheFileWithAnEmptyFind) {
  TempFolder dir;
  Opened o;
  // The search had no content find (`ContentOptions{}`), yet the preview's find becomes the
  // defaults rather than that empty struct.
  open(o, dir.file("a.txt", "one\ntwo\n"), ContentOptions{});
  PreviewState& s = o.preview();
  EXPECT_EQ(s.find_edit, default_content_options());
  EXPECT_TRUE(s.find_edit.skip_binary);
  EXPECT_EQ(s.find_applied, s.find_edit);
  EXPECT_FALSE(s.hex_selected);
  // Right after opening, the load runs in the background; the document appears only once a poll
  // takes the result.
  EXPECT_EQ(s.message, "Loading document...");
  EXPECT_FALSE(s.document);
  wait_for_load(s, o.frame);
  ASSERT_TRUE(s.document);
  EXPECT_EQ(s.document->lines.size(), 2u);
  EXPECT_EQ(s.message, "");
  EXPECT_FALSE(s.current_match);
  // With no match to show, the finished load asks to scroll to the top, and no current match is
  // set.
  EXPECT_TRUE(s.scroll_to_top);
}

// Opening a row while the preview window is open brings that window to the front.
TEST(PreviewState, EveryOpenAsksTheFrameToBringThePreviewWindowToTheFront) {
  TempFolder dir;
  Opened o;
  open(o, dir.file("a.txt", "one\n"), ContentOptions{});
  // Each open records one request to focus the window. The second open replaces the first preview
  // while its load may still be running.
  open(o, dir.file("b.txt", "two\n"), ContentOptions{});
  EXPECT_EQ(o.frame.focused_children, (std::vector<std::string>{"quarvex-preview", "quarvex-preview"}));
  // Waiting lets the second load finish, so no worker is left running when the test ends.
  wait_for_load(o.preview(), o.frame);
}

TEST(PreviewState, OpenAfterATextSearchFindsItsWordOrSaysThereIsNone) {
  TempFolder dir;
  Opened o;
  open(o, dir.file("a.txt", "x\nneedle here\nneedle\n"), text_search("needle"));
  EXPECT_EQ(o.preview().find_edit.pattern, "needle");
  EXPECT_EQ(o.preview().find_applied, o.preview().find_edit);
  wait_for_load(o.preview(), o.frame);
  // Match 0 is the first entry of `match_list`; the two "needle" lines give two entries.
  EXPECT_EQ(o.preview().current_match, 0u);
  EXPECT_TRUE(o.preview().scroll_to_match);
  EXPECT_EQ(o.preview().document->match_list.size(), 2u);
  EXPECT_EQ(o.preview().message, "");

  // The same app opens a second file with the same search; with no match, the message says so and
  // there is no match to scroll to.
  open(o, dir.file("b.txt", "nothing\n"), text_search("needle"));
  wait_for_load(o.preview(), o.frame);
  EXPECT_FALSE(o.preview().current_match);
  EXPECT_FALSE(o.preview().scroll_to_match);
  EXPECT_EQ(o.preview().message, "No matching text found in the current file.");
}

TEST(PreviewState, OpenAfterAHexSearchSelectsTheHexViewWithoutATextLoad) {
  TempFolder dir;
  Opened o;
  // A hex search selects the hex view and starts no text load. The applied find falls back to the
  // defaults, since the text loader refuses hex finds; the search's own pattern stays in
  // `search_content`.
  open(o, dir.file("a.bin", "PK"), text_search("50 4B", ContentMode::Hex));
  EXPECT_TRUE(o.preview().hex_selected);
  EXPECT_FALSE(o.preview().load_job);
  EXPECT_EQ(o.preview().find_applied, default_content_options());
  EXPECT_EQ(o.preview().search_content.pattern, "50 4B");
}

TEST(PreviewState, BinaryFileFromTheResultsSwitchesToHexAndTheFindBarDecodesItAsText) {
  TempFolder dir;
  Opened o;
  // The explicit length keeps all 10 bytes. The file starts with the ZIP signature, so the probe
  // of the first open answers binary and the state switches to hex with no message.
  const std::string path = dir.file("a.zip", std::string("PK\x03\x04 text\n", 10));
  open(o, path, ContentOptions{});
  wait_for_load(o.preview(), o.frame);
  PreviewState& s = o.preview();
  EXPECT_TRUE(s.hex_selected);
  EXPECT_EQ(s.message, "");
  EXPECT_FALSE(s.document);

  // Back to the text view; the later `start_text_preview` passes false, so no probe runs.
  switch_preview_view(s, o.frame, false);  // back to text: no probe this time
  // With binary skipping off, the find path decodes the ZIP bytes instead of refusing them.
  s.find_edit.skip_binary = false;
  start_text_preview(s, o.frame, false);
  wait_for_load(s, o.frame);
  ASSERT_TRUE(s.document) << s.message;
  EXPECT_FALSE(s.hex_selected);
}

TEST(PreviewState, InvalidFindOnlySetsTheMessageAndKeepsTheDocument) {
  TempFolder dir;
  Opened o;
  open(o, dir.file("a.txt", "abc\n"), text_search("abc"));
  wait_for_load(o.preview(), o.frame);
  PreviewState& s = o.preview();
  // The offset is set so the test can show that a refused find leaves the scroll position alone.
  s.scroll_offset = 120;
  const ContentOptions applied = s.find_applied;
  s.find_edit = text_search("(", ContentMode::Regex);
  // An unbalanced "(" fails to compile: the message is set, no load starts, and the applied find,
  // document and current match from the first load all stay.
  start_text_preview(s, o.frame, false);
  // `rfind(prefix, 0) == 0` checks that the message starts with the prefix.
  EXPECT_EQ(s.message.rfind("Invalid content regular expression: ", 0), 0u) << s.message;
  EXPECT_TRUE(s.document);
  EXPECT_FALSE(s.load_job);
  EXPECT_EQ(s.find_applied, applied);
  EXPECT_EQ(s.current_match, 0u);
  // \C would match one byte inside a character: refused like any invalid expression.
  s.find_edit = text_search("caf\\C", ContentMode::Regex);
  start_text_preview(s, o.frame, false);
  EXPECT_EQ(s.message.rfind("Invalid content regular expression: ", 0), 0u) << s.message;
  EXPECT_TRUE(s.document);
  EXPECT_FALSE(s.load_job);
  EXPECT_EQ(s.find_applied, applied);
  EXPECT_EQ(s.scroll_offset, 120);
}

TEST(PreviewState, ClearedFindIsAppliedDisabledAndLeavesMatchingLinesOnly) {
  TempFolder dir;
  Opened o;
  open(o, dir.file("a.txt", "abc\n"), text_search("abc"));
  wait_for_load(o.preview(), o.frame);
  PreviewState& s = o.preview();
  s.matching_lines_only = true;
  // The chained assignment sets all three scroll values to 50.
  s.scroll_offset = s.max_scroll = s.viewport_height = 50;
  s.find_edit.pattern.clear();
  // An empty pattern is applied as a disabled find. Matching-lines-only is switched off, the
  // document and current match are dropped, and the scroll values go back to zero before a fresh
  // load starts.
  start_text_preview(s, o.frame, false);
  EXPECT_FALSE(s.find_applied.enabled);
  EXPECT_FALSE(s.matching_lines_only);
  EXPECT_FALSE(s.document);
  EXPECT_FALSE(s.current_match);
  EXPECT_EQ(s.scroll_offset + s.max_scroll + s.viewport_height, 0);
  wait_for_load(s, o.frame);
  EXPECT_TRUE(s.document->match_list.empty());
  EXPECT_EQ(s.message, "");
}

TEST(PreviewState, ReplacingAnOpenPreviewCancelsTheOldLoadWhoseResultNeverLands) {
  TempFolder dir;
  Opened o;
  // 400000 line feeds make a load long enough to be running still when it is replaced. `load_job`
  // lasts until a poll, so its flag can be read here either way.
  open(o, dir.file("first.txt", std::string(400000, '\n')), ContentOptions{});
  const CancelFlag first_flag = o.preview().load_job->cancel_flag();
  open(o, dir.file("second.txt", "second\n"), ContentOptions{});
  // The replaced load's flag is raised, and its result never replaces the second file's document.
  EXPECT_TRUE(*first_flag);
  wait_for_load(o.preview(), o.frame);
  ASSERT_TRUE(o.preview().document);
  EXPECT_EQ(o.preview().document->lines.at(0).text, "second");
  // The path is the folder joined with the file name, as `dir.file` built it.
  EXPECT_EQ(o.preview().path, dir.path() + "/second.txt");
}

// The names of this process's threads as the system shows them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name = test_support::read_file((task.path() / "comm").string());
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

TEST(PreviewState, LoadRunsOnAThreadNamedQuarvexPreview) {
  TempFolder dir;
  RecordingFrame frame;
  PreviewState s;
  std::string slow;  // 32 MiB of UTF-16: long enough to be seen running
  slow.reserve(PREVIEW_MAX_FILE_BYTES);
  while (slow.size() < PREVIEW_MAX_FILE_BYTES - 4096) slow += std::string(4094, 'a') + "\n" + std::string(4095, '\0') + '\0';
  // The path is set straight on a bare state, with no app and no `open_preview`.
  s.path = dir.file("slow.txt", slow);
  s.find_edit.encoding = TextEncoding::Utf16Le;
  // False means no open-time probe, so the forced UTF-16 LE decode runs over the whole file.
  start_text_preview(s, frame, false);
  bool seen = false;
  // Up to 200 looks 1 ms apart; polling each time ends the loop early if the load finishes first.
  for (int i = 0; i < 200 && !seen && s.load_job; ++i) {
    const auto names = thread_names();
    seen = std::find(names.begin(), names.end(), "quarvex-preview") != names.end();
    if (!seen) std::this_thread::sleep_for(1ms);
    poll_text_preview(s, frame);
  }
  EXPECT_TRUE(seen);
  // Cancels the load so its worker is not left reading after the test.
  drop_preview_state(s);
}

TEST(PreviewState, ANewLoadRefusesTheOlderWorkersSend) {
  TempFolder dir;
  RecordingFrame frame;
  PreviewState s;
  s.path = dir.file("a.txt", "new\n");
  auto [old_tx, old_rx] = make_channel<PreviewLoadResult>(0);
  CancelFlag old_flag = make_cancel_flag();
  // Gives the state a load job whose sender the test holds, as an earlier load would have left
  // behind.
  s.load_job.emplace(std::move(old_rx), old_flag);
  start_text_preview(s, frame, false);
  // Starting a new load raises the old job's flag and drops its receiver, so the later send fails.
  EXPECT_TRUE(*old_flag);
  PreviewDocument stale;
  stale.lines.push_back(PreviewLine{"stale", {}, 1});
  EXPECT_FALSE(old_tx.send(PreviewLoaded{stale}));
  wait_for_load(s, frame);
  EXPECT_EQ(s.document->lines.at(0).text, "new");
}

TEST(PreviewState, PollStepRepaintsOnlyWhileALoadIsOutstandingAndReportsAVanishedWorker) {
  RecordingFrame frame;
  PreviewState s;
  // With no load job, a poll asks for no timed repaint.
  poll_text_preview(s, frame);
  EXPECT_TRUE(frame.timed_repaints.empty());

  auto [tx, rx] = make_channel<PreviewLoadResult>(0);
  CancelFlag flag = make_cancel_flag();
  s.load_job.emplace(std::move(rx), flag);
  // While a load is outstanding, each poll asks for a repaint after 50 ms, so polling goes on with
  // no user input.
  poll_text_preview(s, frame);
  EXPECT_EQ(frame.timed_repaints, (std::vector<std::chrono::milliseconds>{50ms}));
  // Closing the sender without a result: the next poll drops the job, raises its flag, reports the
  // ended worker and leaves no document.
  tx.close();
  poll_text_preview(s, frame);
  EXPECT_FALSE(s.load_job);
  EXPECT_TRUE(*flag);
  EXPECT_EQ(s.message, "Preview worker ended unexpectedly.");
  EXPECT_FALSE(s.document);

  auto [tx2, rx2] = make_channel<PreviewLoadResult>(0);
  s.load_job.emplace(std::move(rx2), make_cancel_flag());
  // A failed result's message becomes the state's message as it is.
  ASSERT_TRUE(tx2.send(PreviewFailed{"Preview cancelled"}));
  poll_text_preview(s, frame);
  EXPECT_EQ(s.message, "Preview cancelled");
}

TEST(PreviewState, StopAndCloseRaiseTheLoadsFlag) {
  PreviewState s;
  auto [tx, rx] = make_channel<PreviewLoadResult>(0);
  CancelFlag flag = make_cancel_flag();
  s.load_job.emplace(std::move(rx), flag);
  // Stopping raises the flag and drops the job, so the worker's later send is refused, and it sets
  // the stopped message.
  stop_text_preview(s);
  EXPECT_TRUE(*flag);
  EXPECT_FALSE(s.load_job);
  EXPECT_EQ(s.message, "Preview stopped.");
  EXPECT_FALSE(tx.send(PreviewBinary{}));

  auto [tx2, rx2] = make_channel<PreviewLoadResult>(0);
  CancelFlag flag2 = make_cancel_flag();
  s.load_job.emplace(std::move(rx2), flag2);
  s.document.emplace();
  // Dropping the state also discards the document, beyond what stopping does.
  drop_preview_state(s);
  EXPECT_TRUE(*flag2);
  EXPECT_FALSE(s.load_job || s.document);
  EXPECT_FALSE(tx2.send(PreviewBinary{}));
}

TEST(PreviewState, ViewSwitchCancelsALoadAndComesBackWithoutReloadingAKeptDocument) {
  TempFolder dir;
  RecordingFrame frame;
  PreviewState s;
  s.path = dir.file("a.txt", "a\n");
  start_text_preview(s, frame, false);
  const CancelFlag flag = s.load_job->cancel_flag();
  // Switching to hex cancels the running text load and drops its job.
  switch_preview_view(s, frame, true);
  EXPECT_TRUE(*flag);
  EXPECT_FALSE(s.load_job);
  EXPECT_TRUE(s.hex_selected);
  switch_preview_view(s, frame, false);
  // Back to text with no document: a new load starts.
  EXPECT_TRUE(s.load_job);  // no document: a new load
  wait_for_load(s, frame);
  // With a document kept, a round trip through hex shows it again without loading.
  switch_preview_view(s, frame, true);
  switch_preview_view(s, frame, false);
  EXPECT_FALSE(s.load_job);  // the document is shown as it was
  EXPECT_TRUE(s.document);
}

TEST(PreviewState, OriginalSearchFindFollowsTheSearchUnlessItWasHexOrOff) {
  // Text and regular-expression finds carry over; a hex search or a disabled one gives the
  // defaults.
  EXPECT_EQ(preview_find_from_search(text_search("w")), text_search("w"));
  EXPECT_EQ(preview_find_from_search(text_search("a+", ContentMode::Regex)).pattern, "a+");
  EXPECT_EQ(preview_find_from_search(text_search("50", ContentMode::Hex)), default_content_options());
  ContentOptions off = text_search("w");
  off.enabled = false;
  EXPECT_EQ(preview_find_from_search(off), default_content_options());
}

// ---- navigation, counter, status, copy ----

PreviewDocument document_of(const std::vector<std::pair<std::string, std::vector<PreviewSpan>>>& lines) {
  // Builds a document by hand. Line numbers are 1-based. Each line with spans joins
  // `matching_lines`, and each span adds one {line, span} entry to `match_list` in order.
  PreviewDocument d;
  for (const auto& [text, spans] : lines) {
    const std::uint64_t index = d.lines.size();
    d.lines.push_back(PreviewLine{text, spans, index + 1});
    if (!spans.empty()) d.matching_lines.push_back(index);
    for (std::uint64_t k = 0; k < spans.size(); ++k) d.match_list.push_back(PreviewMatch{index, k});
  }
  // A fixed size, so the status line reads "12 bytes".
  d.file_size = 12;
  return d;
}

TEST(PreviewNavigation, PagingAsksForOneViewUpOrDownWithinTheEnds) {
  struct Case {
    float offset, view, max, up, down;
  };
  // Fields are {offset, view, max, up, down}. From 300 with a 400 view, Page Up clamps to 0 and
  // Page Down reaches 700. A max of 0 or below pins both to 0.
  const std::vector<Case> cases = {
      {0, 400, 1000, 0, 400}, {800, 400, 1000, 400, 1000}, {300, 400, 1000, 0, 700},
      {0, 400, 0, 0, 0},      {10, 400, -5, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_up_offset(c.offset, c.view, c.max), c.up) << c.offset;
    EXPECT_EQ(page_down_offset(c.offset, c.view, c.max), c.down) << c.offset;
  }
}

TEST(PreviewNavigation, CentringPutsTheMatchRowMidViewAndStaysWithinTheEnds) {
  PreviewDocument d;
  for (int i = 0; i < 100; ++i) d.lines.push_back(PreviewLine{"x", {}, static_cast<std::uint64_t>(i + 1)});
  d.matching_lines = {2, 5, 9, 90};
  // rows 100, h 20, view 200: offset = l * 20 - 90, within [0, 1800].
  EXPECT_EQ(match_centre_offset(d, false, 0, 20, 200), 0.0f);
  EXPECT_EQ(match_centre_offset(d, false, 50, 20, 200), 910.0f);
  EXPECT_EQ(match_centre_offset(d, false, 99, 20, 200), 1800.0f);
  EXPECT_EQ(match_centre_offset(d, false, 100, 20, 200), std::nullopt);
  // Among the matching lines: line 9 is the third shown row; four rows fit the view.
  EXPECT_EQ(match_centre_offset(d, true, 9, 20, 200), 0.0f);
  EXPECT_EQ(match_centre_offset(d, true, 9, 20, 40), 30.0f);
  EXPECT_EQ(match_centre_offset(d, true, 90, 20, 40), 40.0f);
  EXPECT_EQ(match_centre_offset(d, true, 3, 20, 40), std::nullopt);
}

TEST(PreviewNavigation, MatchSteppingMovesWithoutWrappingAndEmptiesTheMessage) {
  PreviewState s;
  s.find_applied.enabled = true;
  s.document = document_of({{"abc abc", {{0, 3}, {4, 7}}}, {"x", {}}, {"abc", {{0, 3}}}});
  s.current_match = 0;
  EXPECT_EQ(match_counter_text(s), "1 of 3");
  // At the first match, stepping back fails and does not wrap to the last.
  EXPECT_FALSE(step_to_previous_match(s));
  // A leftover message, set so the test can show that a step clears it.
  s.message = "Clipboard unavailable.";
  EXPECT_TRUE(step_to_next_match(s));
  EXPECT_TRUE(s.scroll_to_match);
  EXPECT_EQ(s.message, "");
  EXPECT_TRUE(step_to_next_match(s));
  EXPECT_EQ(match_counter_text(s), "3 of 3");
  // At the last match, stepping forward fails and the current match stays on the third.
  EXPECT_FALSE(step_to_next_match(s));
  EXPECT_EQ(current_match_location(s), (PreviewMatch{2, 0}));
  EXPECT_TRUE(step_to_previous_match(s));
  EXPECT_EQ(current_match_location(s), (PreviewMatch{0, 1}));

  // With the find on and no current match, the counter says "0 matches"; with the find off, it is
  // empty.
  s.current_match.reset();
  EXPECT_EQ(match_counter_text(s), "0 matches");
  s.find_applied.enabled = false;
  EXPECT_EQ(match_counter_text(s), "");
  s.current_match = 7;  // names no entry
  EXPECT_EQ(current_match_location(s), std::nullopt);
}

TEST(PreviewNavigation, StatusLineAndCopiedTexts) {
  PreviewDocument d = document_of({{"one", {}}, {"two", {{0, 3}}}, {"", {}}, {"four", {}}, {"five", {{2, 2}, {2, 4}}}});
  d.encoding = TextEncoding::Utf16Le;
  // Shows the line count, the byte count from `file_size`, the encoding label and the read-only
  // mark; in matching mode the count is of matching lines.
  EXPECT_EQ(preview_status_line(d, false), "5 lines | 12 bytes | UTF-16 LE | Read-only");
  EXPECT_EQ(preview_status_line(d, true), "2 of 5 lines | 12 bytes | UTF-16 LE | Read-only");
  // Lines are joined with CR LF and no break after the last; the empty third line still takes its
  // place.
  EXPECT_EQ(shown_lines_text(d, false), "one\r\ntwo\r\n\r\nfour\r\nfive");
  EXPECT_EQ(shown_lines_text(d, true), "two\r\nfive");
  EXPECT_EQ(match_text(d, {1, 0}), "two");
  EXPECT_EQ(match_text(d, {4, 0}), "");  // zero width
  // Span {2, 4} of "five" is "ve".
  EXPECT_EQ(match_text(d, {4, 1}), "ve");
  EXPECT_EQ(shown_lines_text(PreviewDocument{}, false), "");
  // The casts rely on the enum's values 0 to 4 being declared in the label order given.
  for (int e = 0; e < 5; ++e) {
    EXPECT_STREQ(encoding_label(static_cast<TextEncoding>(e)),
                 (std::vector<const char*>{"Auto", "UTF-8", "UTF-16 LE", "UTF-16 BE", "Windows-1252"})[e]);
  }
}

TEST(PreviewHighlight, PiecesTakeTheCurrentMatchOrMatchOrBaseFormat) {
  using F = PieceFormat;
  struct Case {
    const char* why;
    PreviewLine line;
    std::optional<std::size_t> current;
    std::optional<F> prefix;
    std::vector<LinePiece> pieces;
  };
  // The pieces are half-open ranges that together cover the line, and no piece comes from a
  // zero-width span; such a span sets `zero_width_prefix` instead. Overlapping spans are cut at
  // each boundary, and a current index past the spans marks no piece as current.
  const std::vector<Case> cases = {
      {"two words, second current", {"abc abc", {{0, 3}, {4, 7}}, 1}, 1, std::nullopt,
       {{0, 3, F::Match}, {3, 4, F::Base}, {4, 7, F::Current}}},
      {"current elsewhere", {"abc abc", {{0, 3}, {4, 7}}, 1}, std::nullopt, std::nullopt,
       {{0, 3, F::Match}, {3, 4, F::Base}, {4, 7, F::Match}}},
      {"zero width at start, current", {"abc", {{0, 0}}, 1}, 0, F::Current, {{0, 3, F::Base}}},
      {"zero width at start, not current", {"abc", {{0, 0}}, 1}, std::nullopt, F::Match, {{0, 3, F::Base}}},
      {"current with another empty span", {"abcd", {{1, 1}, {1, 3}}, 1}, 1, F::Match,
       {{0, 1, F::Base}, {1, 3, F::Current}, {3, 4, F::Base}}},
      {"overlapping spans read as one stretch", {"abcdef", {{0, 3}, {2, 5}}, 1}, std::nullopt, std::nullopt,
       {{0, 2, F::Match}, {2, 3, F::Match}, {3, 5, F::Match}, {5, 6, F::Base}}},
      {"touching spans", {"abcd", {{0, 2}, {2, 4}}, 1}, 0, std::nullopt, {{0, 2, F::Current}, {2, 4, F::Match}}},
      {"no spans", {"plain", {}, 1}, std::nullopt, std::nullopt, {{0, 5, F::Base}}},
      {"empty line", {"", {}, 1}, std::nullopt, std::nullopt, {}},
      {"current span index out of range", {"ab", {{0, 1}}, 1}, 4, std::nullopt, {{0, 1, F::Match}, {1, 2, F::Base}}},
  };
  for (const Case& c : cases) {
    const LineLayout layout = preview_line_layout(c.line, c.current);
    EXPECT_EQ(layout.zero_width_prefix, c.prefix) << c.why;
    EXPECT_EQ(layout.pieces, c.pieces) << c.why;
  }
  // Pins the prefix's length at 19 bytes.
  EXPECT_EQ(ZERO_WIDTH_PREFIX.size(), 19u);
}

// ---- the window in a headless context ----

struct Window {
  // The headless screen matches the 1000 × 640 host window that `draw` fills.
  HeadlessImGui ui{1000, 640};
  RecordingFrame frame;
  bool close = false;
  // Draws one frame into an undecorated host window covering the screen. `before` runs inside that
  // window just before the preview, where tests read widget IDs.
  void draw(PreviewState& s, const std::function<void()>& before = {}) {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1000, 640));
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
      if (before) before();
      show_preview_window(s, frame, close);
      ImGui::End();
    });
  }
  // A click of `button` at (x, y): the pointer moves there, the button is down for one frame.
  void click(PreviewState& s, float x, float y, int button = 0) {
    // Three frames: ImGui must see the pointer over a widget for one frame before the press and
    // the release count as a click on it.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    draw(s);
    io.MouseDown[button] = true;
    draw(s);
    io.MouseDown[button] = false;
    draw(s);
  }
  // The key is down for one frame and up in the next.
  void press(PreviewState& s, int key) {
    // `KeysDown` is indexed by the raw key numbers that the tests put in `KeyMap`.
    ImGui::GetIO().KeysDown[key] = true;
    draw(s);
    ImGui::GetIO().KeysDown[key] = false;
    draw(s);
  }
};

// Every line is "line N" except the last, "the last line", whose span {4, 8} covers "last"; 13 is
// that text's length. One match is current on the last line, and both scroll requests are pending.
PreviewState big_document_state(std::size_t lines) {
  PreviewState s;
  s.path = "/data/big.log";
  s.find_applied.enabled = true;
  s.find_applied.pattern = "last";
  PreviewDocument d;
  d.lines.reserve(lines);
  for (std::size_t i = 0; i < lines; ++i) d.lines.push_back(PreviewLine{"line " + std::to_string(i + 1), {}, i + 1});
  d.lines.back().text = "the last line";
  d.lines.back().spans = {{4, 8}};
  d.matching_lines = {lines - 1};
  d.match_list = {{lines - 1, 0}};
  d.max_columns = 13;
  s.document = std::move(d);
  s.current_match = 0;
  s.scroll_to_match = true;
  s.scroll_to_top = true;
  return s;
}

// The big document shown from its top, no match to scroll to.
PreviewState document_at_top(std::size_t lines) {
  PreviewState s = big_document_state(lines);
  s.current_match.reset();
  s.scroll_to_match = false;
  return s;
}

TEST(PreviewWindow, HalfAMillionRowsScrollToTheLastMatchInOneFrame) {
  Window w;
  apply_theme(true);
  PreviewState s = big_document_state(500000);
  w.draw(s);
  // The row height the expected scroll range is based on: the frame height, but at least 22
  // pixels.
  const float h = std::max(ImGui::GetFrameHeight(), 22.0f);
  EXPECT_FALSE(s.scroll_to_match || s.scroll_to_top);  // consumed
  EXPECT_GT(s.viewport_height, 100.0f);
  // The full height of 500000 rows minus the view.
  EXPECT_FLOAT_EQ(s.max_scroll, 500000 * h - s.viewport_height);
  // Centring on the last row would pass the bottom, so the offset is clamped to `max_scroll`.
  EXPECT_FLOAT_EQ(s.scroll_offset, s.max_scroll);  // the last row, centring clamped to the bottom
  EXPECT_GE(w.frame.repaints, 1);                   // the scroll metrics changed
  EXPECT_FALSE(w.close);

  // Ctrl+Home, then Page Down, through the keys.
  ImGuiIO& io = ImGui::GetIO();
  // Maps Home and Page Down to raw indices 1 and 2, so the tests can hold those keys through
  // `KeysDown`.
  io.KeyMap[ImGuiKey_Home] = 1;
  io.KeyMap[ImGuiKey_PageDown] = 2;
  io.KeyCtrl = true;
  // Ctrl held with Home for one frame jumps to the top; Page Down then moves one view height down.
  io.KeysDown[1] = true;
  w.draw(s);
  io.KeysDown[1] = false;
  io.KeyCtrl = false;
  w.draw(s);
  EXPECT_EQ(s.scroll_offset, 0.0f);
  w.press(s, 2);
  EXPECT_FLOAT_EQ(s.scroll_offset, s.viewport_height);
}

TEST(PreviewWindow, PagingKeysDoNothingWhileTheFindFieldHasFocus) {
  Window w;
  apply_theme(true);
  PreviewState s = document_at_top(5000);
  w.draw(s);
  ASSERT_EQ(s.scroll_offset, 0.0f);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_PageDown] = 2;
  // Find the field under the pointer and click into it.
  ImGuiID field = 0;
  w.draw(s, [&] { field = ImGui::GetID("##preview-find"); });
  bool over = false;
  // Steps the pointer down in 2-pixel steps at x = 400 until ImGui reports the find field as
  // hovered, so no layout positions are assumed.
  for (float y = 0; y < 300 && !over; y += 2) {
    io.MousePos = ImVec2(400, y);
    w.draw(s);
    over = ImGui::GetCurrentContext()->HoveredId == field;
  }
  ASSERT_TRUE(over);
  // Press, release, then one more frame before the field counts as active and takes text input.
  io.MouseDown[0] = true;
  w.draw(s);
  io.MouseDown[0] = false;
  w.draw(s);
  w.draw(s);
  ASSERT_EQ(ImGui::GetActiveID(), field);
  ASSERT_TRUE(io.WantTextInput);
  w.press(s, 2);
  EXPECT_EQ(s.scroll_offset, 0.0f);
  // Giving up the active ID hands the keys back to the rows, and paging works again.
  ImGui::ClearActiveID();
  w.draw(s);
  w.press(s, 2);
  EXPECT_FLOAT_EQ(s.scroll_offset, s.viewport_height);
}

// A new preview, opened while a field of the one before had the keys (the HEX view's go-to edit,
// the find field), starts with the keys on its rows: Page Down pages at once.
TEST(PreviewWindow, ANewPreviewTakesTheKeysFromAFieldOfTheOneBefore) {
  struct Case {
    const char* field;
    bool hex;
  };
  // One case starts in the hex view, from a hex search, and clicks its go-to field; the other
  // starts in the text view and clicks the find field.
  for (const Case& c : {Case{"##hex-goto", true}, Case{"##preview-find", false}}) {
    SCOPED_TRACE(c.field);
    TempFolder dir;
    std::string lines;
    for (int i = 0; i < 3000; ++i) lines += "line " + std::to_string(i) + "\n";
    SearchApp app = new_search_app("/data", true);
    ContentOptions hex;
    hex.enabled = true;
    hex.mode = ContentMode::Hex;
    hex.pattern = "0A";
    app.last_search_content = c.hex ? hex : ContentOptions{};
    Window w;
    apply_theme(true);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_PageDown] = 2;
    // Draws until the shown view has its rows.
    const auto draw_until_shown = [&] {
      // Polls and draws up to 2000 frames 2 ms apart. `i > 1` asks for at least three frames so
      // the view is drawn and laid out; FAIL() inside the lambda ends only the lambda.
      for (int i = 0; i < 2000; ++i) {
        poll_text_preview(*app.preview, w.frame);
        w.draw(*app.preview);
        const bool ready = c.hex ? app.preview->hex && app.preview->hex->block : app.preview->document.has_value();
        if (ready && i > 1) return;
        std::this_thread::sleep_for(2ms);
      }
      FAIL() << "the view was never shown";
    };
    open_preview(app, dir.file("first.txt", lines), w.frame);
    draw_until_shown();
    ImGuiID field = 0;
    w.draw(*app.preview, [&] { field = ImGui::GetID(c.field); });
    bool over = false;
    // A two-dimensional scan, since the field sits in a different place in each view.
    for (float y = 0; y < 300 && !over; y += 2) {
      for (float x = 20; x < 1000 && !over; x += 40) {
        io.MousePos = ImVec2(x, y);
        w.draw(*app.preview);
        over = GImGui->HoveredId == field;
      }
    }
    ASSERT_TRUE(over);
    io.MouseDown[0] = true;
    w.draw(*app.preview);
    io.MouseDown[0] = false;
    w.draw(*app.preview);
    ASSERT_EQ(ImGui::GetActiveID(), field);

    // The second file opens while the old preview's field is still active.
    open_preview(app, dir.file("second.txt", lines), w.frame);
    draw_until_shown();
    EXPECT_NE(ImGui::GetActiveID(), field) << "the field kept the keys";
    w.press(*app.preview, 2);
    if (c.hex) {
      // Page Down advanced the hex view's top row, or the text view's offset in the other case.
      EXPECT_GT(app.preview->hex->top_row, 0u);
    } else {
      EXPECT_GT(app.preview->scroll_offset, 0.0f);
    }
    drop_preview_state(*app.preview);
  }
}

// A row menu left open when another file is previewed closes: the new preview's paging keys work
// at once.
TEST(PreviewWindow, ANewPreviewClosesTheRowMenuOfTheOneBefore) {
  Window w;
  apply_theme(true);
  PreviewState first = document_at_top(5000);
  w.draw(first);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_PageDown] = 2;
  // A right click (button 1) low in the rows area opens the row menu and records its line.
  w.click(first, 400, 560, 1);
  w.draw(first);
  ASSERT_TRUE(first.menu_line.has_value());
  ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));

  PreviewState second = document_at_top(5000);
  // Moves the pointer off the window so hovering plays no part while the new state is drawn twice.
  io.MousePos = ImVec2(-100, -100);
  w.draw(second);
  w.draw(second);
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the old menu stayed open";
  w.press(second, 2);
  EXPECT_FLOAT_EQ(second.scroll_offset, second.viewport_height);
}

// A line over 4 KiB is one text for the bidirectional order: in a Hebrew line the last words
// stand at the left end, whatever the line's length (pieces laid out on their own put the first).
TEST(PreviewWindow, ALongRightToLeftLineEndsAtItsLeftEdge) {
  Window w;
  apply_theme(true);
  PreviewState s = document_at_top(40);
  std::string hebrew;
  while (hebrew.size() < 6000) hebrew += "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D ";  // "shalom olam "
  // Every line becomes the same Hebrew text of at least 6000 bytes, over the 4 KiB mark, keeping
  // its number; `max_columns` is widened to match.
  for (PreviewLine& line : s.document->lines) line = PreviewLine{hebrew, {}, line.line_number};
  s.document->max_columns = hebrew.size();
  w.draw(s);
  // A click near the left of the text must put the caret within the last 20 bytes of the line.
  w.click(s, 92, 400);
  ASSERT_TRUE(s.selection.has_value());
  EXPECT_GT(s.selection->caret.byte, hebrew.size() - 20) << "the line's end stands at its left edge";
}

TEST(PreviewWindow, MatchingLinesShowOnlyTheirRowsAndEmptyViewsSayWhy) {
  Window w;
  apply_theme(false);
  PreviewState s = big_document_state(1000);
  s.matching_lines_only = true;
  w.draw(s);
  // Only the single matching row is shown; it fits the view, so there is nothing to scroll.
  EXPECT_EQ(s.max_scroll, 0.0f);  // one row fits the view
  s.document->lines.clear();
  s.document->matching_lines.clear();
  s.document->match_list.clear();
  s.current_match.reset();
  w.draw(s);  // "No matching lines." in place of rows; nothing indexes the empty lists
  s.matching_lines_only = false;
  w.draw(s);
  // With every list empty, the full view also has nothing to scroll.
  EXPECT_EQ(s.max_scroll, 0.0f);
}

}  // namespace
}  // namespace quarvex
