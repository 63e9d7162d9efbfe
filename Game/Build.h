// What this build is, for the code that adapts to it.
#pragma once

namespace kelvaro {

// Whether this build runs under a sanitizer (CMake's KELVARO_SANITIZE defines KELVARO_SANITIZED):
// its frames are several times larger, and its runtime needs descriptors and threads of its own.
#ifdef KELVARO_SANITIZED
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif

}  // namespace kelvaro
