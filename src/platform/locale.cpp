#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace quarvex {

std::string user_list_separator() {
  // A locale object of our own: setlocale would change every thread's number formatting.
  const locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (numeric == static_cast<locale_t>(0)) return ",";
  const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
  const bool comma_decimal = radix != nullptr && std::strcmp(radix, ",") == 0;
  freelocale(numeric);
  return comma_decimal ? ";" : ",";
}

}  // namespace quarvex
