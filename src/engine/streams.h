// The named-stream requirement and the mark-of-the-web rule, tested on one file.
#pragma once
#include "engine/search_options.h"

namespace quarvex {

enum class StreamProbe { Pass, Fail, Error };

// The entry is `name` in the open folder `dir_fd` that listed it.
StreamProbe probe_streams(int dir_fd, const char* name, bool ads_required, AttributeRule motw_rule);

}  // namespace quarvex
