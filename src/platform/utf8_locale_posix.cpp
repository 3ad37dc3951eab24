// A per-thread UTF-8 locale, so character conversions on one thread never change how
// the rest of the engine formats or converts text.
#include <locale.h>
#include <clocale>

#include "platform/platform.h"

namespace ombrix::platform {
namespace {

locale_t newUtf8Locale() {
  // Debian always ships C.UTF-8; the others cover systems that name it differently.
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    locale_t loc = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) return loc;
  }
  return static_cast<locale_t>(0);
}

}  // namespace

ThreadUtf8Locale::ThreadUtf8Locale() {
  locale_t own = newUtf8Locale();
  if (own == static_cast<locale_t>(0)) return;
  own_ = own;
  previous_ = uselocale(own);
}

ThreadUtf8Locale::~ThreadUtf8Locale() {
  if (!own_) return;
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(own_));
}

}  // namespace ombrix::platform
