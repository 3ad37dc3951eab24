#pragma once
// Sizes as a Spanish-speaking user reads them: decimal megabytes and gigabytes with one
// decimal after a comma ("21,6 MB", "1,1 GB"), the units the model's hub and Windows'
// download dialogs use.
#include <cstdint>
#include <string>

namespace ombrix {

// Below a gigabyte in MB, from there in GB; rounded to the nearest tenth. Negative sizes
// count as 0.
std::string readableSize(std::int64_t bytes);

}  // namespace ombrix
