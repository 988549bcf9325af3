// Anchor of the console program's library, so it exists before any of its modules do.
namespace quarvex::cli_library {}
