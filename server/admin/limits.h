// The bounds of what an administrator may set, the same in the tree file and in the commands.
#pragma once

namespace dsserver::admin {

inline constexpr unsigned kMaxMinimumLength = 127;
inline constexpr unsigned kMaxHistory = 64;
inline constexpr unsigned kMaxLockAttempts = 1000;
inline constexpr unsigned kMaxLockoutSeconds = 86400 * 30;
inline constexpr unsigned kMaxChallengeSeconds = 3600;

}  // namespace dsserver::admin
