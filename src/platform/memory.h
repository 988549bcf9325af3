// Giving the heap's free memory back to the system once a large amount of it has been let go of.
#pragma once

namespace quarvex {

// Returns the free pages of every heap arena to the system; what is still in use stays.
void return_free_memory();

}  // namespace quarvex
