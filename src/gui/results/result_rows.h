// The rows a search found, as the window keeps them: a chunked store shared with a running
// export, so that neither the next batch nor the export copies what is already there.
#pragma once
#include <deque>
#include <memory>

#include "engine/result_row.h"

namespace quarvex {

// Rows grow in chunks: appending never moves what is already there, so a million arriving rows
// cause no pause when the storage grows. Their keys (a RowKeyStore) and the view grow the same way.
using ResultRows = std::deque<ResultRow>;
using SharedResults = std::shared_ptr<ResultRows>;

}  // namespace quarvex
