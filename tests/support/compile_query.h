// Test helper: a content query compiled from a pattern and the few options a test varies; a
// pattern that does not compile fails the test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/content_query.h"

namespace quarvex::test_support {

inline ContentQuery compile(std::string pattern, ContentMode mode = ContentMode::Text,
                            bool case_sensitive = false, bool whole_words = false,
                            TextEncoding encoding = TextEncoding::Auto, bool skip_binary = false) {
  ContentOptions o;
  o.pattern = std::move(pattern);
  o.enabled = true;
  o.mode = mode;
  o.case_sensitive = case_sensitive;
  o.whole_words = whole_words;
  o.encoding = encoding;
  o.skip_binary = skip_binary;
  auto compiled = compile_content_query(o);
  EXPECT_TRUE(compiled.ok()) << compiled.error();
  return std::move(**compiled);
}

}  // namespace quarvex::test_support
