// The rows a search found, as the window keeps them: a chunked store shared with a running
// export, so that neither the next batch nor the export copies what is already there.
#pragma once
#include <memory>

#include "engine/chunked_array.h"
#include "engine/result_row.h"

namespace quarvex {

// Rows grow in chunks: appending never moves what is already there, so a million arriving rows
// cause no pause when the storage grows, and a view job reads the rows present when it was asked
// (a RowsPrefix) while the window appends the next ones. Their keys (a RowKeyStore) grow the
// same way.
using ResultRows = ChunkedArray<ResultRow>;
using RowsPrefix = ResultRows::Prefix;
using SharedResults = std::shared_ptr<ResultRows>;

}  // namespace quarvex
