// The named-stream requirement and the mark-of-the-web rule, tested on one file.
#pragma once
#include <string>

#include "engine/search_options.h"

namespace quarvex {

enum class StreamProbe { Pass, Fail, Error };

StreamProbe probe_streams(const std::string& path, bool ads_required, AttributeRule motw_rule);

}  // namespace quarvex
