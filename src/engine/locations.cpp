/*
 * Turns a typed text of search locations into absolute folder paths, and back into such a text.
 * split_locations cuts the text at semicolons outside double quotes and trims each piece;
 * parse_locations builds on it, rejecting any piece not starting with '/' and dropping a location
 * whose location_key equals one kept earlier. expand_location_vars splits first too, replaces each
 * %NAME% with its environment value, and rejoins the pieces with "; ", passing each through
 * quote_location so that splitting the result gives them back.
 */
#include "engine/locations.h"

#include <set>

#include "engine/unicode_text.h"
#include "platform/user_folders.h"

namespace quarvex {

namespace {

constexpr const char* UNCLOSED_QUOTE = "Unclosed quote in search locations.";
constexpr const char* NO_LOCATION = "Enter at least one absolute folder path (local or UNC).";

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace

Result<std::vector<std::string>> split_locations(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  bool in_quotes = false;
  // Trims the piece and keeps it only if something is left, so "a;;b" and "a; ;b" both give two
  // tokens.
  auto end_token = [&] {
    const std::string_view trimmed = trim_white_space(current);
    if (!trimmed.empty()) tokens.emplace_back(trimmed);
    current.clear();
  };
  for (char c : text) {
    if (c == '"') {
      // Quote characters only switch whether ';' splits and are never kept: `"/x;y"` gives the one
      // token /x;y.
      in_quotes = !in_quotes;
    } else if (c == ';' && !in_quotes) {
      end_token();
    } else {
      current.push_back(c);
    }
  }
  // With a quote still open, the last piece is not kept and the text fails as a whole.
  if (!in_quotes) end_token();
  if (in_quotes) return fail(UNCLOSED_QUOTE);
  if (tokens.empty()) return fail(NO_LOCATION);
  return tokens;
}

Result<std::vector<std::string>> parse_locations(std::string_view text) {
  auto tokens = split_locations(text);
  if (!tokens) return fail(tokens.error());
  std::vector<std::string> kept;
  std::set<std::string> kept_keys;
  for (std::string& token : *tokens) {
    if (!is_absolute(token)) return fail("Enter an absolute folder path: " + token);
    // The first spelling wins and order is kept: "/x/" then "/x" share the key "/x", so only "/x/"
    // stays.
    if (kept_keys.insert(location_key(token)).second) kept.push_back(std::move(token));
  }
  return kept;
}

// Example: "//a/./b/" gives "/a/b"; ".." is kept as a component, not resolved.
std::string location_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    pos = end + 1;
  }
  return key;
}

std::string quote_location(std::string_view location) {
  // Byte for byte: splitting reads bytes, so any name that is not valid UTF-8 comes back as it was.
  std::string text(location);
  if (text.find(';') == std::string::npos) return text;
  return "\"" + text + "\"";
}

std::string shown_location(std::string_view location) { return quote_location(lossy_utf8(location)); }

Result<std::optional<std::string>> expand_location_vars(std::string_view text) {
  // Without any '%' the text is not even split, so its errors are reported by parsing, not here.
  if (text.find('%') == std::string_view::npos) return std::optional<std::string>{};
  auto tokens = split_locations(text);
  if (!tokens) return fail(tokens.error());

  bool expanded_any = false;
  std::string joined;
  for (std::size_t t = 0; t < tokens->size(); ++t) {
    const std::string& token = (*tokens)[t];
    std::string expanded;
    std::size_t pos = 0;
    while (pos < token.size()) {
      const std::size_t open = token.find('%', pos);
      if (open == std::string::npos) {
        expanded.append(token, pos, std::string::npos);
        break;
      }
      expanded.append(token, pos, open - pos);
      const std::size_t close = token.find('%', open + 1);
      // A '%' with no closing one is kept literally, along with the rest of the token.
      if (close == std::string::npos) {
        expanded.append(token, open, std::string::npos);
        break;
      }
      const std::string name = token.substr(open + 1, close - open - 1);
      if (name.empty()) {
        // An empty name keeps both percent signs, so "50%%" stays "50%%".
        expanded += "%%";
      } else {
        auto value = environment_value(name);
        if (value && !is_valid_utf8(*value)) value.reset();  // expanded text stays UTF-8
        if (!value) return fail("Unknown environment variable: %" + name + "%");
        expanded += *value;
        expanded_any = true;
      }
      pos = close + 1;
    }
    // A value holding a quote would change how the rejoined text splits.
    if (expanded.find('"') != std::string::npos) return fail("Expanded search location contains an invalid quote.");
    if (t > 0) joined += "; ";
    joined += quote_location(expanded);
  }
  // Only "%%" or unclosed signs: the text stays as typed.
  if (!expanded_any) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(joined)};
}

}  // namespace quarvex
