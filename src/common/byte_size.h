#pragma once
// Sizes as a Spanish-speaking user reads them: decimal megabytes and gigabytes with a
// decimal comma ("4,5 MB", "46 MB", "1,1 GB"), the units the model's hub and Windows'
// download dialogs use. The panel's page writes sizes by the same rule.
#include <cstdint>
#include <string>

namespace ombrix {

// One decimal below 10 MB, whole MB up to 999 MB, then GB with one decimal; rounded to
// the nearest shown digit, halves up. Negative sizes count as 0.
std::string readableSize(std::int64_t bytes);

}  // namespace ombrix
