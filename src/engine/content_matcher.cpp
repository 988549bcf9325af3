#include "engine/content_matcher.h"

namespace quarvex {

ContentMatch open_and_match_content(const ContentQuery&, const std::string&,
                                    const std::atomic<bool>&) {
  return ContentMatch::NotMatched;
}

}  // namespace quarvex
