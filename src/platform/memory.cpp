/*
 * Hands the heap's free memory back to the system through glibc's malloc_trim.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace quarvex {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace quarvex
