// On Windows libarchive keeps entry names as wide strings and converts them to UTF-8 on
// request, whatever the thread's locale: nothing to switch.
#ifdef _WIN32
#include "platform/platform.h"

namespace ombrix::platform {

ThreadUtf8Locale::ThreadUtf8Locale() = default;
ThreadUtf8Locale::~ThreadUtf8Locale() = default;

}  // namespace ombrix::platform
#endif  // _WIN32
