#pragma once
// Faults of the real file layer, injected at a moment the test chooses.
#include <filesystem>

// Makes every later read of this process's open descriptors of file fail with EISDIR, by
// putting a descriptor of its directory in their place. How many it replaced.
int BreakReadsOf(const std::filesystem::path& file);
